/*
 * Opens one SQLite connection and runs SQL on it, turning error codes into std::runtime_error. A
 * query is prepared, bound and stepped to the end, and its rows come back as plain copies, so a
 * caller may start another query while looping over a result. The deleters let unique_ptr release
 * handles when an error is thrown midway.
 */
#pragma once
// A thin RAII layer over SQLite for the local account service. Every statement binds its values;
// no text from a request is ever spliced into SQL. One Db is used under the service's own mutex.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vq::account_service {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

using SqlValue = std::variant<std::nullptr_t, int64_t, std::string>;

class Db {
 public:
  explicit Db(const std::string& path) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      // SQLite usually returns a handle even when opening fails, and the handle holds the message,
      // so the text is copied before it is closed.
      std::string message = raw ? sqlite3_errmsg(raw) : "out of memory";
      sqlite3_close_v2(raw);
      throw std::runtime_error("cannot open " + path + ": " + message);
    }
    db_.reset(raw);
    exec("PRAGMA journal_mode=WAL");
    // Foreign key checks belong to the connection, not to the file, so each open has to turn them
    // on.
    exec("PRAGMA foreign_keys=ON");
  }

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }

  // Runs one statement with bound values and returns every row as texts (null as none).
  using Row = std::vector<std::optional<std::string>>;
  std::vector<Row> query(const std::string& sql, const std::vector<SqlValue>& params = {}) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_.get()));
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw);
    for (size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers parameters from 1: params[0] fills the first placeholder.
      int index = static_cast<int>(i + 1);
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::nullptr_t>(params[i]))
        rc = sqlite3_bind_null(raw, index);
      else if (auto* n = std::get_if<int64_t>(&params[i]))
        rc = sqlite3_bind_int64(raw, index, *n);
      else {
        const auto& s = std::get<std::string>(params[i]);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the call.
        rc = sqlite3_bind_text(raw, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_.get()));
    }
    std::vector<Row> rows;
    while (true) {
      int rc = sqlite3_step(raw);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_.get()));
      Row row;
      int n = sqlite3_column_count(raw);
      for (int c = 0; c < n; ++c) {
        if (sqlite3_column_type(raw, c) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          // The text is fetched before its length because fetching converts the value: an integer
          // 1 comes out as "1" with length 1.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
          row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(raw, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Counts the rows of the latest INSERT, UPDATE or DELETE, so read it before the next write.
  int64_t changes() { return sqlite3_changes64(db_.get()); }

 private:
  std::unique_ptr<sqlite3, SqliteCloser> db_;
};

}  // namespace vq::account_service
