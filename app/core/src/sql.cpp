/*
 * Wraps SQLite's C calls so that failures leave as an Error carrying a small category number
 * instead of SQLite's own message. A Statement is prepared, bound, stepped and then read by
 * column; the first failed bind is remembered and surfaces at the next step, so chained binds need
 * no checks. reset readies it for another round. Savepoint sends its SQL through exec_batch and
 * undoes its work on destruction unless commit succeeded.
 */
#include "vq/app_core/sql.h"

#include <sqlite3.h>

#include <charconv>
#include <utility>

namespace vq::app {

// The mask drops the extended part of the code. Primary codes are then renumbered without gaps,
// and 1, 16 and 24 fall to 23 with the unlisted ones. For example 2067 & 0xff is 19, which gives
// 16.
int database_error_category(int result_code) {
  int primary = result_code & 0xff;
  if (primary >= 2 && primary <= 15) return primary - 2;
  if (primary >= 17 && primary <= 23) return primary - 3;
  if (primary == 25) return 21;
  if (primary == 26) return 22;
  return 23;
}

Error database_error(int result_code) {
  int category = result_code == 0 ? 0 : database_error_category(result_code);
  return Error(ErrorCode::kIo, "database error (" + std::to_string(category) + ")");
}

Error database_error_other() { return Error(ErrorCode::kIo, "database error (0)"); }

std::string database_error_text(const Error& error) {
  if (error.message.starts_with("database error (")) return error.message;
  return "database error (0)";
}

// Categories 9 and 22 come from primary codes 11 (SQLITE_CORRUPT) and 26 (SQLITE_NOTADB), so these
// strings must stay in step with database_error_category.
bool is_wrong_key_error(const Error& error) {
  return error.message == "database error (9)" || error.message == "database error (22)";
}

// SQLite stops at the first failing statement; earlier ones keep their effect unless a surrounding
// transaction is rolled back.
Result<void> exec_batch(sqlite3* db, const std::string& sql) {
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return database_error(rc);
  return ok();
}

Result<int64_t> query_i64(sqlite3* db, const std::string& sql) {
  VQ_TRY(Statement stmt, Statement::prepare(db, sql));
  VQ_TRY(bool row, stmt.step());
  if (!row) return database_error_other();
  return stmt.int64(0);
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return database_error(rc);
  }
  // Empty or comment-only SQL compiles successfully to no statement.
  if (raw == nullptr) return database_error_other();
  return Statement(db, SqliteStmtPtr(raw));
}

void Statement::note(int rc) {
  if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

Statement& Statement::bind(int index, int64_t value) {
  note(sqlite3_bind_int64(stmt_.get(), index, value));
  return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
Statement& Statement::bind(int index, std::string_view value) {
  note(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  note(sqlite3_bind_null(stmt_.get(), index));
  return *this;
}

Result<bool> Statement::step() {
  if (bind_error_ != 0) return database_error(bind_error_);
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return database_error(sqlite3_extended_errcode(db_) != 0 ? sqlite3_extended_errcode(db_) : rc);
}

Result<void> Statement::run() {
  while (true) {
    VQ_TRY(bool row, step());
    if (!row) return ok();
  }
}

// sqlite3_reset alone keeps the old bindings; clearing them stops a parameter left unbound from
// reusing its last value.
void Statement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  bind_error_ = 0;
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
bool Statement::is_integer(int column) const {
  return sqlite3_column_type(stmt_.get(), column) == SQLITE_INTEGER;
}
int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

// The text call comes first because it may convert the value, and the byte count must describe the
// converted form. NULL gives an empty string.
std::string Statement::text(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_.get(), column);
  int n = sqlite3_column_bytes(stmt_.get(), column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<int64_t> Statement::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

// Refuses other storage classes instead of converting: integer 42 gives none here but "42" from
// text.
std::optional<std::string> Statement::strict_text(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) return std::nullopt;
  const unsigned char* p = sqlite3_column_text(stmt_.get(), column);
  if (p == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

Result<Savepoint> Savepoint::begin(sqlite3* db, const char* name) {
  VQ_TRY_VOID(exec_batch(db, std::string("SAVEPOINT ") + name));
  return Savepoint(db, name);
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), name_(other.name_) {}

// ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow.
Savepoint::~Savepoint() {
  if (db_ == nullptr) return;
  std::string name(name_);
  // Ignored failures: there is nothing better to do when a rollback itself fails.
  (void)exec_batch(db_, "ROLLBACK TO " + name);
  (void)exec_batch(db_, "RELEASE " + name);
}

Result<void> Savepoint::commit() {
  VQ_TRY_VOID(exec_batch(db_, std::string("RELEASE ") + name_));
  // Cleared only after RELEASE succeeds, so a failed commit still rolls back in the destructor.
  db_ = nullptr;
  return ok();
}

int64_t changes(sqlite3* db) { return sqlite3_changes64(db); }
int64_t last_insert_rowid(sqlite3* db) { return sqlite3_last_insert_rowid(db); }

}  // namespace vq::app
