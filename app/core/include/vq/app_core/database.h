#pragma once
// Opening the library database "velmora.sqlite": a new file is created encrypted, a plaintext file
// from older versions is encrypted once in place (verified table by table before it replaces the
// plaintext file), an encrypted file is keyed with the raw key from the credential entry
// "database-key", and the schema is migrated to version 5 in one transaction. Runs once, on the
// set-up thread, before the library state exists. The key never reaches a log, a message or a file.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "vq/app_core/library_schema.h"
#include "vq/app_core/sqlite.h"
#include "vq/base/result.h"
#include "vq/platform/credential_store.h"

namespace vq::app {

inline constexpr std::string_view kDatabaseCannotBeRead = "database cannot be read";
inline constexpr std::string_view kDatabaseWrongKey = "database cannot be read with this key";
inline constexpr std::string_view kDatabaseNewer = "database is from a newer version";
// A page that fails SQLCipher's integrity check at the opening; the start treats it as locked data.
inline constexpr std::string_view kDatabaseDamaged = "database is damaged";
inline constexpr std::string_view kDatabaseNotEncrypted = "database could not be encrypted";
inline constexpr std::string_view kDatabaseKeyEntry = "database-key";
inline constexpr std::string_view kDatabaseKeyNotKept = "database key was not kept";

struct DatabaseOpening {
  enum class Kind { kEncrypted, kPlain, kFailed };
  Kind kind = Kind::kFailed;
  SqlitePtr db;         // set for kEncrypted and kPlain
  std::string message;  // set for kFailed
};

// Start-up problem codes the set-up records for a failed opening.
inline constexpr std::string_view kProblemDataLocked = "data_locked";
inline constexpr std::string_view kProblemNewerData = "newer_data";
inline constexpr std::string_view kProblemDataUnavailable = "data_unavailable";
// "data_locked" for the wrong-key text, "newer_data" for the newer-version text, else
// "data_unavailable".
std::string_view startup_problem_code(std::string_view failure);

// The steps of the one-time encryption, in order, for fault injection in tests.
enum class EncryptStep {
  kReadVersion,
  kRemoveLeftover,
  kCreate,
  kAttach,
  kExport,
  kCopyVersion,
  kVerify,
  kDetach,
  kIntegrityCheck,
  kSwap,
};
inline constexpr int kEncryptStepCount = 10;

struct OpenHooks {
  // Called before each encryption step; a failure ends the conversion there.
  std::function<Result<void>(EncryptStep)> before_encrypt_step;
};

// The whole start-up opening. Never throws.
DatabaseOpening open_library_database(const std::filesystem::path& path,
                                      platform::CredentialStore& credentials, const OpenHooks& hooks = {});
// The fallback when the opening failed: ":memory:" without a key, migrated.
Result<SqlitePtr> open_memory_database();

// The key from "database-key", creating and storing a new one when the entry is missing or
// malformed, and reading it back to prove it was kept.
Result<std::string> load_or_create_database_key(platform::CredentialStore& credentials);
// Exactly 64 ASCII hexadecimal digits.
bool is_database_key(std::string_view text);

// Lower-level steps, public for the tests that walk them.
Result<SqlitePtr> open_connection(const std::filesystem::path& path);
Result<SqlitePtr> apply_database_key(const std::filesystem::path& path, std::string_view key);
Result<void> migrate_database(sqlite3* db, const LibrarySchema& schema = kLibrarySchema);
Result<SqlitePtr> open_database_probing(const std::filesystem::path& path, const LibrarySchema& schema,
                                        std::string_view key);
Result<void> encrypt_plain_database(const std::filesystem::path& path, std::string_view key,
                                    const OpenHooks& hooks = {});
Result<void> remove_database_files(const std::filesystem::path& base);
Result<void> copy_database_file(const std::filesystem::path& source_base,
                                const std::filesystem::path& target_base, std::string_view suffix);
Result<void> swap_in_encrypted_database(const std::filesystem::path& encrypting,
                                        const std::filesystem::path& path);
std::string quote_identifier(std::string_view name);
// Category 9 or 22 become the wrong-key text, anything else "database error (N)".
std::string map_open_error(const Error& error);

}  // namespace vq::app
