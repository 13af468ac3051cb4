// A stand-in for the library's own opening until the data store lands: it keeps the same key
// entry, key statement and outcome texts so that files it creates open with the real code later.
#include <sqlite3.h>

#include <fstream>

#include "vq/app_shell/setup.h"
#include "vq/base/random.h"

namespace vq::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeyEntry = "database-key";
constexpr int kSchemaVersion = 5;

bool valid_key(const std::string& key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

StoreOpening failed(std::string text) {
  StoreOpening out;
  out.kind = OpeningKind::kFailed;
  out.failure = std::move(text);
  return out;
}

std::string database_error(int rc) { return "database error (" + std::to_string(rc & 0xff) + ")"; }

// The stored key, or a new one for a database that does not exist yet.
Result<std::string> load_or_create_key(platform::CredentialStore& store) {
  VQ_TRY(auto stored, store.get(kKeyEntry));
  if (stored && valid_key(*stored)) return *stored;
  VQ_TRY(std::string key, random_hex(32));
  VQ_TRY_VOID(store.set(kKeyEntry, key));
  VQ_TRY(auto back, store.get(kKeyEntry));
  if (!back || *back != key) return Error(ErrorCode::kIo, "database key was not kept");
  return key;
}

// 16 bytes of the file, or fewer when it is shorter.
std::string file_head(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), 16);
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

int query_int(sqlite3* db, const char* sql, int& value) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  SqliteStmtPtr stmt(raw);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    value = sqlite3_column_int(stmt.get(), 0);
    return SQLITE_OK;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

StoreOpening open_encrypted_store(const fs::path& path, platform::CredentialStore& store) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec) && fs::file_size(path, ec) > 0;
  const std::string head = exists ? file_head(path) : std::string();
  const bool plain = head == std::string_view("SQLite format 3\0", 16);

  std::string key;
  if (!plain) {
    if (exists) {
      auto stored = store.get(kKeyEntry);
      if (!stored) return failed(stored.error().message);
      if (!*stored || !valid_key(**stored)) return failed("database cannot be read with this key");
      key = **stored;
    } else {
      auto created = load_or_create_key(store);
      if (!created) return failed(created.error().message);
      key = *created;
    }
  }

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  SqlitePtr db(raw);
  if (rc != SQLITE_OK) return failed(database_error(rc));
  if (!plain) {
    // The key statement carries the key: its text never reaches an error message.
    std::string statement = "PRAGMA key = \"x'" + key + "'\"; PRAGMA cipher_compatibility = 4;";
    rc = sqlite3_exec(db.get(), statement.c_str(), nullptr, nullptr, nullptr);
    std::fill(statement.begin(), statement.end(), '\0');
    if (rc != SQLITE_OK) return failed(database_error(rc));
  }
  int tables = 0;
  rc = query_int(db.get(), "SELECT count(*) FROM sqlite_master", tables);
  if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) return failed("database cannot be read with this key");
  if (rc != SQLITE_OK) return failed(database_error(rc));
  int version = 0;
  rc = query_int(db.get(), "PRAGMA user_version", version);
  if (rc != SQLITE_OK) return failed(database_error(rc));
  if (version > kSchemaVersion) return failed("database is from a newer version");
  if (!exists && !plain) {
    // Writes the first page, so a new file is encrypted on disk from the start.
    rc = sqlite3_exec(db.get(), "PRAGMA user_version = 0;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failed(database_error(rc));
  }
  StoreOpening out;
  out.kind = plain ? OpeningKind::kPlain : OpeningKind::kEncrypted;
  out.connection = std::move(db);
  return out;
}

}  // namespace vq::app
