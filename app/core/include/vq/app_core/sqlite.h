#pragma once
// Owners for SQLCipher handles: one deleter and one unique_ptr alias per handle type.

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace vq::app {

struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
struct SqliteFinalizer {
  void operator()(sqlite3_stmt* stmt) const;
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStmtPtr = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

}  // namespace vq::app
