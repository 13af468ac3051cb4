/*
 * Opens an in-memory database and asks the linked library itself for its cipher version, crypto
 * provider and SQLite version, so a build against another library or version fails here.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "vq/app_core/sqlite.h"

namespace vq::app {
namespace {

std::string single_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &raw, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  SqliteStmtPtr stmt(raw);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return {};
  auto text = sqlite3_column_text(stmt.get(), 0);
  return text ? reinterpret_cast<const char*>(text) : "";
}

TEST(SqlcipherTest, LinkedLibraryIsSqlcipher4OnOpenSsl) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  SqlitePtr db(raw);
  std::string version = single_text(db.get(), "PRAGMA cipher_version;");
  // Only the start must match, so text after the number is accepted.
  EXPECT_EQ(version.rfind("4.14.0", 0), 0u) << version;
  // The provider is reported once a key is set.
  ASSERT_EQ(sqlite3_exec(db.get(), "PRAGMA key = 'probe';", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(single_text(db.get(), "PRAGMA cipher_provider;"), "openssl");
  EXPECT_EQ(std::string(sqlite3_libversion()), "3.51.3");
}

}  // namespace
}  // namespace vq::app
