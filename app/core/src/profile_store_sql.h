#pragma once
// Prepared statements for the profile and preference store: bind, step, read columns, and turn
// SQLite failures into "database error ({})" with the category number of the library's error
// table. SQL texts here carry no key, so they may appear in failures.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vq/app_core/sqlite.h"
#include "vq/base/result.h"

namespace vq::app::detail {

// The category number N of "database error (N)" for an SQLite result code.
inline int database_error_category(int code) {
  int primary = code & 0xFF;
  if (primary >= 2 && primary <= 15) return primary - 2;
  if (primary >= 17 && primary <= 23) return primary - 3;
  if (primary == 25) return 21;
  if (primary == 26) return 22;
  return 23;
}

inline Error database_error(int category) {
  return Error(ErrorCode::kIo, "database error (" + std::to_string(category) + ")");
}

inline Error sqlite_error(int code) { return database_error(database_error_category(code)); }

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      return sqlite_error(rc);
    }
    return Statement(db, raw);
  }

  Result<void> bind(int index, std::string_view text) {
    return check(
        sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  Result<void> bind(int index, int64_t value) { return check(sqlite3_bind_int64(stmt_.get(), index, value)); }

  // True for a row, false when done.
  Result<bool> step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlite_error(rc);
  }
  // Runs a statement that returns no rows.
  Result<void> run() {
    VQ_TRY_VOID(step());
    return ok();
  }

  int64_t column_int64(int i) { return sqlite3_column_int64(stmt_.get(), i); }
  bool column_is_integer(int i) { return sqlite3_column_type(stmt_.get(), i) == SQLITE_INTEGER; }
  // The column's text, none when it does not hold text.
  std::optional<std::string> column_text(int i) {
    if (sqlite3_column_type(stmt_.get(), i) != SQLITE_TEXT) return std::nullopt;
    const unsigned char* p = sqlite3_column_text(stmt_.get(), i);
    if (p == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), i)));
  }

  int changes() const { return sqlite3_changes(db_); }

 private:
  Statement(sqlite3* db, sqlite3_stmt* raw) : db_(db), stmt_(raw) {}
  Result<void> check(int rc) {
    if (rc != SQLITE_OK) return sqlite_error(rc);
    return ok();
  }

  sqlite3* db_;
  SqliteStmtPtr stmt_;
};

// Runs one or more statements without parameters.
inline Result<void> exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(rc);
  return ok();
}

// A savepoint that rolls back unless committed, so a store step of several statements leaves
// either all or none of its changes. Savepoints nest, so callers may already be inside one.
class Savepoint {
 public:
  static Result<Savepoint> begin(sqlite3* db, const char* name) {
    VQ_TRY_VOID(exec(db, (std::string("SAVEPOINT ") + name).c_str()));
    return Savepoint(db, name);
  }
  Savepoint(Savepoint&& other) noexcept : db_(std::exchange(other.db_, nullptr)), name_(other.name_) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint() {
    if (db_ == nullptr) return;
    std::string name(name_);
    // Ignored failures: there is nothing better to do when a rollback itself fails.
    (void)exec(db_, ("ROLLBACK TO " + name).c_str());
    (void)exec(db_, ("RELEASE " + name).c_str());
  }
  Result<void> commit() {
    VQ_TRY_VOID(exec(db_, (std::string("RELEASE ") + name_).c_str()));
    db_ = nullptr;
    return ok();
  }

 private:
  Savepoint(sqlite3* db, const char* name) : db_(db), name_(name) {}
  sqlite3* db_;
  const char* name_;
};

}  // namespace vq::app::detail
