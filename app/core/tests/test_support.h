#pragma once
// Helpers shared by the library tests: vq::testing's temporary folder and file helpers, brought into
// this namespace, and direct SQL on a connection.

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "vq/app_core/sqlite.h"
#include "vq/testing/files.h"
#include "vq/testing/temp_folder.h"

namespace vq::app::testing {

using vq::testing::read_file;
using vq::testing::TempFolder;
using vq::testing::write_file;

inline SqlitePtr open_plain_for_testing(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  return SqlitePtr(raw);
}

inline int exec_for_testing(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

inline std::string text_for_testing(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return "<error>";
  SqliteStmtPtr stmt(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) return "<none>";
  const unsigned char* t = sqlite3_column_text(raw, 0);
  return t ? reinterpret_cast<const char*>(t) : "<null>";
}

}  // namespace vq::app::testing
