#pragma once
// Small helpers over SQLCipher's C API for the library store: prepared statements with typed binds
// and columns, batches, savepoints, and the one failure text the page sees for a database failure,
// "database error (N)", N being the category of the SQLite result code (0 when the failure is not
// SQLite's). No SQL text ever reaches an error: some batches carry the key. A connection and its
// statements belong to one thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vq/app_core/sqlite.h"
#include "vq/base/result.h"

namespace vq::app {

// 0..23 from the low byte of a (possibly extended) result code.
int database_error_category(int result_code);
// "database error (N)" for a result code; category 0 for `result_code` 0.
Error database_error(int result_code);
// "database error (0)": a failure that is not an SQLite code (no row, a value of the wrong type).
Error database_error_other();
// The text of an error: always "database error (N)".
std::string database_error_text(const Error& error);
// True for the categories a wrong key produces (9 corrupt, 22 not a database).
bool is_wrong_key_error(const Error& error);
// The same categories met by a command on an opened database: a damaged file.
inline bool is_damaged_database_error(const Error& error) { return is_wrong_key_error(error); }

// Runs a batch of statements.
Result<void> exec_batch(sqlite3* db, const std::string& sql);
// Column 0 of the first row of a statement without parameters; no row is a failure.
Result<int64_t> query_i64(sqlite3* db, const std::string& sql);

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement& bind(int index, int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::optional<std::string>& value);
  Statement& bind(int index, const std::optional<int64_t>& value);
  Statement& bind_null(int index);

  // True while a row is available, false when done.
  Result<bool> step();
  // Steps to the end; fails when a bind or a step failed.
  Result<void> run();
  // Makes the statement ready to be bound and run again (a step's failure was already reported).
  void reset();

  bool is_null(int column) const;
  int64_t int64(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::optional<int64_t> optional_int64(int column) const;
  // The column's text only when it holds text; none for NULL or any other type (for reads that
  // must refuse other types).
  std::optional<std::string> strict_text(int column) const;
  // Whether the column holds an integer (for reads that must refuse other types).
  bool is_integer(int column) const;

  sqlite3_stmt* get() const { return stmt_.get(); }

 private:
  Statement(sqlite3* db, SqliteStmtPtr stmt) : db_(db), stmt_(std::move(stmt)) {}
  void note(int rc);

  sqlite3* db_;
  SqliteStmtPtr stmt_;
  int bind_error_ = 0;
};

// A savepoint that rolls back unless committed, so a store step of several statements leaves
// either all or none of its changes. Savepoints nest, so callers may already be inside one.
// `name` must be a literal: it is part of the SQL text.
class Savepoint {
 public:
  static Result<Savepoint> begin(sqlite3* db, const char* name);
  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  Result<void> commit();

 private:
  Savepoint(sqlite3* db, const char* name) : db_(db), name_(name) {}
  sqlite3* db_;
  const char* name_;
};

// Rows changed by the last statement on `db`.
int64_t changes(sqlite3* db);
int64_t last_insert_rowid(sqlite3* db);

}  // namespace vq::app
