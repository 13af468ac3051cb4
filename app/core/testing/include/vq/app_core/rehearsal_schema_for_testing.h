#pragma once
// The rehearsals and rehearsal_consent tables exactly as the library schema creates them (the
// table, its index, then the columns added later), on a fresh in-memory SQLCipher connection.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "vq/app_core/sqlite.h"

namespace vq::app {

inline constexpr const char* kRehearsalSchemaForTesting =
    "CREATE TABLE IF NOT EXISTS rehearsals (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    user_id TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    duration_secs INTEGER NOT NULL,\n"
    "    words INTEGER NOT NULL,\n"
    "    text TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS rehearsals_user ON rehearsals (user_id, id DESC);\n"
    "CREATE TABLE IF NOT EXISTS rehearsal_consent (\n"
    "    user_id TEXT PRIMARY KEY,\n"
    "    enabled INTEGER NOT NULL\n"
    ");\n"
    "ALTER TABLE rehearsals ADD COLUMN marks TEXT NOT NULL DEFAULT '';\n"
    "ALTER TABLE rehearsals ADD COLUMN script_id INTEGER;\n"
    "ALTER TABLE rehearsals ADD COLUMN script_hash TEXT;\n";

inline SqlitePtr open_rehearsal_database_for_testing(const char* extra_schema = nullptr) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  SqlitePtr db(raw);
  EXPECT_EQ(sqlite3_exec(db.get(), kRehearsalSchemaForTesting, nullptr, nullptr, nullptr), SQLITE_OK);
  if (extra_schema != nullptr) {
    EXPECT_EQ(sqlite3_exec(db.get(), extra_schema, nullptr, nullptr, nullptr), SQLITE_OK);
  }
  return db;
}

}  // namespace vq::app
