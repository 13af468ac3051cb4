#pragma once
// The library database schema at version 5: the SQL that brings every older stored version
// (SQLite's user_version) to 5, and the table created on every open. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "vq/app_core/sqlite.h"
#include "vq/base/result.h"

namespace vq::app {

inline constexpr int64_t kLibrarySchemaVersion = 5;

// The statements that bring a database of `stored_version` to version 5; none for any version
// other than 0..4.
std::optional<std::string> migration_sql(int64_t stored_version);
// "CREATE TABLE IF NOT EXISTS reading_days ..."; failures are "database error (N)".
Result<void> ensure_reading_days(sqlite3* db);

struct LibrarySchema {
  std::optional<std::string> (*migration_sql)(int64_t);
  Result<void> (*ensure_reading_days)(sqlite3*);
  int64_t version;
};

inline constexpr LibrarySchema kLibrarySchema{&migration_sql, &ensure_reading_days, kLibrarySchemaVersion};

}  // namespace vq::app
