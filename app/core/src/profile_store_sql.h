#pragma once
// The rehearsal store's prepared statements: bind, step and read columns, each call answering for
// itself, text columns read strictly. Failures are the library's "database error (N)".
// SQL texts here carry no key.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vq/app_core/sql_error.h"
#include "vq/app_core/sqlite.h"
#include "vq/base/result.h"

namespace vq::app::detail {

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      return database_error(rc);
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
    return database_error(rc);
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
    if (rc != SQLITE_OK) return database_error(rc);
    return ok();
  }

  sqlite3* db_;
  SqliteStmtPtr stmt_;
};

}  // namespace vq::app::detail
