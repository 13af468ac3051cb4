#pragma once
// The profiles and prefs tables exactly as the library schema creates them, on a fresh in-memory
// SQLCipher connection, for the profile and preference store tests.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "vq/app_core/sqlite.h"

namespace vq::app {

inline constexpr const char* kProfileSchemaForTesting =
    "CREATE TABLE profiles (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    user_id TEXT NOT NULL,\n"
    "    name TEXT NOT NULL,\n"
    "    data TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL\n"
    ");\n"
    "CREATE INDEX profiles_user ON profiles (user_id, id);\n"
    "CREATE TABLE prefs (\n"
    "    user_id TEXT PRIMARY KEY,\n"
    "    data TEXT NOT NULL\n"
    ");\n";

inline SqlitePtr open_profile_database_for_testing() {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  SqlitePtr db(raw);
  EXPECT_EQ(sqlite3_exec(db.get(), kProfileSchemaForTesting, nullptr, nullptr, nullptr), SQLITE_OK);
  return db;
}

inline void exec_for_testing(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << "\n" << sql;
  sqlite3_free(message);
}

// The first column of the first row as text, none without a row or for NULL.
inline std::optional<std::string> query_text_for_testing(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  SqliteStmtPtr stmt(raw);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW || sqlite3_column_type(stmt.get(), 0) == SQLITE_NULL) return {};
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
}

inline int64_t query_int_for_testing(sqlite3* db, const std::string& sql) {
  return std::stoll(query_text_for_testing(db, sql).value_or("-1"));
}

}  // namespace vq::app
