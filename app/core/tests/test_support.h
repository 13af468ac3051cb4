#pragma once
// Helpers shared by the library tests: a temporary folder and direct SQL on a connection.

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vq/app_core/sqlite.h"

namespace vq::app::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vq-lib-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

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
