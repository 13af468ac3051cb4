/*
 * Opens the library database, encrypting a plaintext file first when a key can be had.
 * open_library_database reads the first bytes of the file and chooses between a new, an encrypted
 * and a plaintext one. Encryption builds a complete copy beside the original, verifies it and only
 * then renames it into place, so a failure before that leaves the plaintext file to be used. Keyed
 * opening tries a copy first when journal files are present, then checks pages and migrates.
 * Errors become fixed texts that startup_problem_code compares literally.
 */
#include "vq/app_core/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "vq/app_core/sql.h"
#include "vq/core/documents_text.h"
#include "vq/core/files.h"

namespace vq::app {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 3> kCompanions = {"-journal", "-wal", "-shm"};
// The length is given because the header's sixteenth byte is a NUL, at which a view built from the
// literal alone would stop.
constexpr std::string_view kPlainHeader{"SQLite format 3\0", 16};

Error failure(std::string_view message) { return Error(ErrorCode::kFailed, std::string(message)); }

// The database is never opened through a link (SQLITE_OPEN_NOFOLLOW), but SQLite refuses a link
// anywhere on the path: only the file's own name must not be one, so the folder is given resolved.
fs::path in_resolved_folder(const fs::path& path) {
  // A bare name has no folder to resolve and passes unchanged, which also lets ":memory:" through.
  // If resolving fails, the path is used as given and the opening reports the problem.
  if (!path.has_parent_path()) return path;
  std::error_code ec;
  fs::path folder = fs::canonical(path.parent_path(), ec);
  return ec ? path : folder / path.filename();
}

// Appends to the full name instead of replacing the extension, as SQLite does for its own
// companion files.
fs::path with_suffix(const fs::path& base, std::string_view suffix) {
  return fs::path(base.native() + std::string(suffix));
}

bool any_companion_exists(const fs::path& base) {
  for (auto suffix : kCompanions) {
    std::error_code ec;
    // Does not follow links, so a companion that is a link counts even when its target is gone.
    if (fs::symlink_status(with_suffix(base, suffix), ec).type() != fs::file_type::not_found && !ec)
      return true;
  }
  return false;
}

// Overwrites the key text in memory once it is no longer needed.
struct WipedString {
  std::string text;
  // A plain memset on memory about to be freed may be removed by the compiler; explicit_bzero may
  // not.
  ~WipedString() { explicit_bzero(text.data(), text.size()); }
};

Result<int> sqlcipher_major_version() {
  VQ_TRY(SqlitePtr db, open_connection(":memory:"));
  VQ_TRY(Statement stmt, Statement::prepare(db.get(), "PRAGMA cipher_version"));
  VQ_TRY(bool row, stmt.step());
  if (!row) return 0;
  std::string version = stmt.text(0);
  int major = 0;
  // Parsing stops at the first character that is not a digit, so a text beginning "4.5" gives 4.
  std::from_chars(version.data(), version.data() + version.size(), major);
  return major;
}

enum class FileKind { kNew, kPlain, kEncrypted };

// Opened as an own file: a link, a FIFO or a device there is "database cannot be read", never
// followed and never waited on.
Result<FileKind> classify_file(const fs::path& path) {
  auto fd = open_own_file(path, O_RDONLY);
  if (!fd) {
    if (fd.error().code == ErrorCode::kNotFound) return FileKind::kNew;
    return failure(kDatabaseCannotBeRead);
  }
  std::array<char, 16> head{};
  size_t got = 0;
  // A read may return fewer bytes than asked for or be interrupted by a signal, so it repeats
  // until 16 bytes or the end of the file.
  while (got < head.size()) {
    ssize_t n = ::read(fd->get(), head.data() + got, head.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(kDatabaseCannotBeRead);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0) return FileKind::kNew;
  if (got == 16 && std::string_view(head.data(), 16) == kPlainHeader) return FileKind::kPlain;
  // An encrypted file has no recognisable header, so anything that is neither empty nor plaintext
  // counts as encrypted, including a file shorter than 16 bytes. Whether it is a database shows
  // only when the key is applied.
  return FileKind::kEncrypted;
}

// Every page's HMAC checked before anything is written: a damaged page would otherwise only show
// later, as failing library commands. The check reads the whole file, so a file beyond any library's
// size is opened without it rather than holding the start.
constexpr uintmax_t kIntegrityCheckMaxBytes = 64u << 20;

// Every row of the check names a damaged page.
Result<bool> has_damaged_pages(sqlite3* db) {
  VQ_TRY(Statement integrity, Statement::prepare(db, "PRAGMA cipher_integrity_check"));
  return integrity.step();
}

Result<void> check_pages(sqlite3* db, const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  // A size that cannot be read skips the check as well; it does not stop the opening.
  if (ec || size > kIntegrityCheckMaxBytes) return ok();
  auto damaged = has_damaged_pages(db);
  if (!damaged) return failure(map_open_error(damaged.error()));
  if (*damaged) return failure(kDatabaseDamaged);
  return ok();
}

DatabaseOpening opened(DatabaseOpening::Kind kind, SqlitePtr db) {
  DatabaseOpening out;
  out.kind = kind;
  out.db = std::move(db);
  return out;
}

DatabaseOpening failed(std::string message) {
  DatabaseOpening out;
  out.kind = DatabaseOpening::Kind::kFailed;
  out.message = std::move(message);
  return out;
}

DatabaseOpening open_keyed(const fs::path& path, std::string_view key) {
  auto db = open_database_probing(path, kLibrarySchema, key);
  if (!db) return failed(std::move(db).error().message);
  return opened(DatabaseOpening::Kind::kEncrypted, std::move(db).value());
}

// Opens the file without a key and still migrates it. The kind in the result tells the caller that
// the data is not encrypted.
DatabaseOpening open_plain_fallback(const fs::path& path) {
  auto db = open_connection(path);
  if (!db) return failed(database_error_text(db.error()));
  if (auto migrated = migrate_database(db->get()); !migrated)
    return failed(std::move(migrated).error().message);
  return opened(DatabaseOpening::Kind::kPlain, std::move(db).value());
}

// Runs before the step it names. An error from the hook ends the encryption as if the step itself
// had failed.
Result<void> run_step(const OpenHooks& hooks, EncryptStep step) {
  if (hooks.before_encrypt_step) return hooks.before_encrypt_step(step);
  return ok();
}

// Expects one connection with the copy as main and the original attached as plain. Compares
// version, schema and then each table's rows; any difference rejects the copy.
Result<void> verify_copy(sqlite3* db) {
  auto not_encrypted = [] { return failure(kDatabaseNotEncrypted); };
  VQ_TRY(int64_t main_version, query_i64(db, "PRAGMA main.user_version"));
  VQ_TRY(int64_t plain_version, query_i64(db, "PRAGMA plain.user_version"));
  if (main_version != plain_version) return not_encrypted();
  // Looks one way only: each schema entry of the original must be present, with the same SQL, in
  // the copy.
  VQ_TRY(int64_t schema_diff,
         query_i64(db,
                   "SELECT count(*) FROM (SELECT type, name, tbl_name, sql FROM plain.sqlite_master "
                   "EXCEPT SELECT type, name, tbl_name, sql FROM main.sqlite_master)"));
  if (schema_diff != 0) return not_encrypted();
  // The underscore is a wildcard in LIKE and is escaped, so only names that really begin with
  // "sqlite_" are left out.
  VQ_TRY(Statement tables, Statement::prepare(db,
                                              "SELECT name FROM plain.sqlite_master WHERE type = 'table' AND "
                                              "name NOT LIKE 'sqlite^_%' ESCAPE '^'"));
  std::vector<std::string> names;
  while (true) {
    VQ_TRY(bool row, tables.step());
    if (!row) break;
    names.push_back(tables.text(0));
  }
  for (const auto& name : names) {
    std::string q = quote_identifier(name);
    // EXCEPT ignores duplicates, so the number of rows is compared as well: two equal rows copied
    // as one would leave no missing row, but the counts 2 and 1 differ.
    VQ_TRY(int64_t same_count, query_i64(db, "SELECT (SELECT count(*) FROM plain." + q +
                                                 ") = (SELECT count(*) FROM main." + q + ")"));
    if (same_count != 1) return not_encrypted();
    VQ_TRY(int64_t missing, query_i64(db, "SELECT count(*) FROM (SELECT * FROM plain." + q +
                                              " EXCEPT SELECT * FROM main." + q + ")"));
    if (missing != 0) return not_encrypted();
  }
  return ok();
}

Result<void> build_encrypted_copy(const fs::path& path, const fs::path& encrypting, std::string_view key,
                                  const OpenHooks& hooks) {
  if (!is_valid_utf8(path.native())) return failure(kDatabaseNotEncrypted);
  VQ_TRY_VOID(run_step(hooks, EncryptStep::kCreate));
  // Opening creates the new file, and the key must be set before anything is written to it.
  VQ_TRY(SqlitePtr db, apply_database_key(encrypting, key));

  VQ_TRY_VOID(run_step(hooks, EncryptStep::kAttach));
  {
    VQ_TRY(Statement attach, Statement::prepare(db.get(), "ATTACH DATABASE ?1 AS plain KEY ''"));
    const fs::path plain = in_resolved_folder(path);
    // Bound as a parameter, so a quote in the path cannot break the statement. ATTACH returns no
    // rows, so a row is treated as failure.
    attach.bind(1, std::string_view(plain.native()));
    VQ_TRY(bool row, attach.step());
    if (row) return failure(kDatabaseNotEncrypted);
  }
  VQ_TRY_VOID(run_step(hooks, EncryptStep::kExport));
  {
    // The inner block ends this statement before the detach below; SQLite refuses to detach a
    // database that a statement is still using.
    VQ_TRY(Statement exported, Statement::prepare(db.get(), "SELECT sqlcipher_export('main', 'plain')"));
    VQ_TRY(bool row, exported.step());
    if (!row) return failure(kDatabaseNotEncrypted);
  }
  VQ_TRY_VOID(run_step(hooks, EncryptStep::kCopyVersion));
  // sqlcipher_export does not carry over user_version. Without this step migrate_database would
  // see version 0 in the copy and start from there.
  VQ_TRY(int64_t version, query_i64(db.get(), "PRAGMA plain.user_version"));
  VQ_TRY_VOID(exec_batch(db.get(), "PRAGMA main.user_version = " + std::to_string(version)));

  VQ_TRY_VOID(run_step(hooks, EncryptStep::kVerify));
  VQ_TRY_VOID(verify_copy(db.get()));

  VQ_TRY_VOID(run_step(hooks, EncryptStep::kDetach));
  VQ_TRY_VOID(exec_batch(db.get(), "DETACH DATABASE plain"));
  // Closes the copy so that the next check reads what is on disk through a fresh connection.
  db.reset();

  VQ_TRY_VOID(run_step(hooks, EncryptStep::kIntegrityCheck));
  {
    // Shows that the key opens the finished file, then checks its pages. This connection is also
    // closed before the file is renamed.
    VQ_TRY(SqlitePtr check, apply_database_key(encrypting, key));
    VQ_TRY(bool damaged, has_damaged_pages(check.get()));
    if (damaged) return failure(kDatabaseNotEncrypted);
  }
  VQ_TRY_VOID(run_step(hooks, EncryptStep::kSwap));
  return swap_in_encrypted_database(encrypting, path);
}

}  // namespace

std::string_view startup_problem_code(std::string_view failure_text) {
  // The comparison is exact, so these failures must reach this point with their texts unchanged.
  if (failure_text == kDatabaseWrongKey || failure_text == kDatabaseDamaged) return kProblemDataLocked;
  if (failure_text == kDatabaseNewer) return kProblemNewerData;
  return kProblemDataUnavailable;
}

Result<SqlitePtr> open_connection(const fs::path& path) {
  sqlite3* raw = nullptr;
  // With NOMUTEX SQLite does not lock the connection itself, so two threads must not use it at the
  // same time.
  int rc = sqlite3_open_v2(in_resolved_folder(path).c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                               SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  // Takes ownership before the result is checked, because SQLite can return a handle even when
  // opening fails, and it must still be closed.
  SqlitePtr db(raw);
  if (rc != SQLITE_OK) return database_error(rc);
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 5000);
  // SQLCipher's own log would put multi-part lines on standard error for every wrong-key probe.
  sqlite3_exec(db.get(), "PRAGMA cipher_log_level = NONE", nullptr, nullptr, nullptr);
  return db;
}

Result<SqlitePtr> apply_database_key(const fs::path& path, std::string_view key) {
  // Only a well-formed key may become SQL text.
  if (!is_database_key(key)) return database_error_other();
  VQ_TRY(SqlitePtr db, open_connection(path));
  // The x'…' form hands SQLCipher the raw key instead of a passphrase to derive one from.
  // Compatibility 4 fixes the file format, whichever later library version is linked.
  WipedString sql{"PRAGMA key = \"x'" + std::string(key) + "'\"; PRAGMA cipher_compatibility = 4;"};
  VQ_TRY_VOID(exec_batch(db.get(), sql.text));
  // Setting a key does not test it. This first read does, so a wrong key fails here and not in a
  // later query.
  VQ_TRY(int64_t count, query_i64(db.get(), "SELECT count(*) FROM sqlite_master"));
  (void)count;
  return db;
}

std::string map_open_error(const Error& error) {
  if (is_wrong_key_error(error)) return std::string(kDatabaseWrongKey);
  return database_error_text(error);
}

// Brings the schema to the requested version. A file newer than that, or one with no known
// migration, is left untouched and reported as newer.
Result<void> migrate_database(sqlite3* db, const LibrarySchema& schema) {
  auto mapped = [](const Error& e) { return failure(map_open_error(e)); };
  if (auto count = query_i64(db, "SELECT count(*) FROM sqlite_master"); !count) return mapped(count.error());
  auto version = query_i64(db, "PRAGMA user_version");
  if (!version) return mapped(version.error());
  if (*version != schema.version) {
    if (*version > schema.version) return failure(kDatabaseNewer);
    auto sql = schema.migration_sql(*version);
    if (!sql) return failure(kDatabaseNewer);
    // The version is raised in the same transaction as the schema, so an interrupted migration
    // leaves both as they were and can run again.
    auto batch = exec_batch(
        db, "BEGIN; " + *sql + " PRAGMA user_version = " + std::to_string(schema.version) + "; COMMIT;");
    if (!batch) {
      // The statements before the failing one are still inside the open transaction.
      if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return mapped(batch.error());
    }
  }
  // Runs even when the version is already current.
  return schema.ensure_reading_days(db);
}

Result<SqlitePtr> open_database_probing(const fs::path& path, const LibrarySchema& schema,
                                        std::string_view key) {
  // Opening a database with a journal or WAL beside it can write recovered pages into the file.
  // The key is therefore tried on a copy first, so that a wrong key or a damaged log leaves the
  // original as it is.
  if (any_companion_exists(path)) {
    fs::path probe = with_suffix(path, ".probing");
    // Files from an earlier probe must go first: a companion missing at the source is not copied,
    // and an old one would be taken as part of the new copy.
    if (!remove_database_files(probe)) return failure(kDatabaseCannotBeRead);
    Result<void> probed = ok();
    for (auto suffix : {std::string_view("-journal"), std::string_view("-wal"), std::string_view("-shm"),
                        std::string_view("")}) {
      if (!copy_database_file(path, probe, suffix)) {
        probed = failure(kDatabaseCannotBeRead);
        break;
      }
    }
    if (probed) {
      // The connection lives only in this block, so it is closed before the probe files are
      // deleted.
      auto db = apply_database_key(probe, key);
      if (!db) probed = failure(map_open_error(db.error()));
    }
    (void)remove_database_files(probe);
    if (!probed) return std::move(probed).error();
  }
  auto db = apply_database_key(path, key);
  if (!db) return failure(map_open_error(db.error()));
  // Must come before the migration, which is the first step here meant to change the contents.
  if (auto checked = check_pages(db->get(), path); !checked) return std::move(checked).error();
  if (auto migrated = migrate_database(db->get(), schema); !migrated) return std::move(migrated).error();
  return std::move(db).value();
}

Result<void> remove_database_files(const fs::path& base) {
  // Companions go before the database itself: a journal left alone could be applied to the next
  // file created under that name.
  for (auto suffix : {std::string_view("-journal"), std::string_view("-wal"), std::string_view("-shm"),
                      std::string_view("")}) {
    fs::path file = with_suffix(base, suffix);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return Error(ErrorCode::kIo, os_error_text(errno));
  }
  return ok();
}

Result<void> copy_database_file(const fs::path& source_base, const fs::path& target_base,
                                std::string_view suffix) {
  fs::path source = with_suffix(source_base, suffix);
  std::error_code ec;
  // A missing file is success, since a database seldom has all its companions.
  if (!fs::exists(source, ec)) return ok();
  fs::copy_file(source, with_suffix(target_base, suffix), fs::copy_options::overwrite_existing, ec);
  if (ec) return Error(ErrorCode::kIo, ec.message());
  return ok();
}

Result<void> swap_in_encrypted_database(const fs::path& encrypting, const fs::path& path) {
  // A companion belongs to the plaintext file: replacing the file under it would lose its log.
  if (any_companion_exists(path)) return failure(kDatabaseNotEncrypted);
  // Both names lie in the same folder, so the rename replaces the file in one step and a reader
  // finds either the old or the new one.
  if (::rename(encrypting.c_str(), path.c_str()) != 0) return failure(kDatabaseNotEncrypted);
  return ok();
}

// Table names cannot be bound as parameters. Quotes inside are doubled, so a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Result<void> encrypt_plain_database(const fs::path& path, std::string_view key, const OpenHooks& hooks) {
  VQ_TRY_VOID(run_step(hooks, EncryptStep::kReadVersion));
  {
    // Reading here lets SQLite finish a pending recovery, and closing the last connection normally
    // folds a WAL into the file and removes it. swap_in_encrypted_database refuses to go on while
    // a companion is present.
    VQ_TRY(SqlitePtr plain, open_connection(path));
    VQ_TRY(int64_t version, query_i64(plain.get(), "PRAGMA user_version"));
    if (version > kLibrarySchemaVersion) return failure(kDatabaseNewer);
  }
  fs::path encrypting = with_suffix(path, ".encrypting");
  VQ_TRY_VOID(run_step(hooks, EncryptStep::kRemoveLeftover));
  // An interrupted run can leave this file behind, and the keyed open would then reuse it instead
  // of starting empty.
  VQ_TRY_VOID(remove_database_files(encrypting));
  auto built = build_encrypted_copy(path, encrypting, key, hooks);
  if (!built) {
    (void)remove_database_files(encrypting);
    const Error& e = built.error();
    return failure(e.message == kDatabaseNotEncrypted ? std::string(kDatabaseNotEncrypted)
                                                      : database_error_text(e));
  }
  return ok();
}

DatabaseOpening open_library_database(const fs::path& path, platform::CredentialStore& credentials,
                                      const OpenHooks& hooks) {
  try {
    auto major = sqlcipher_major_version();
    if (!major || *major < 4) return failed("SQLCipher 4 or later is required");

    auto kind = classify_file(path);
    if (!kind) return failed(std::move(kind).error().message);
    switch (*kind) {
      case FileKind::kNew: {
        auto key = load_or_create_database_key(credentials);
        if (!key) return failed(std::move(key).error().message);
        WipedString held{std::move(key).value()};
        return open_keyed(path, held.text);
      }
      // Only looks the key up and does not create one, since a fresh key could not open an
      // existing file. A missing or malformed entry is reported as a wrong key.
      case FileKind::kEncrypted: {
        auto entry = credentials.get(kDatabaseKeyEntry, platform::UnlockPrompt::kAllowed);
        if (!entry) return failed(std::move(entry).error().message);
        if (!entry->has_value() || !is_database_key(**entry)) return failed(std::string(kDatabaseWrongKey));
        WipedString held{std::move(**entry)};
        return open_keyed(path, held.text);
      }
      case FileKind::kPlain: {
        auto key = load_or_create_database_key(credentials);
        if (!key) return open_plain_fallback(path);
        WipedString held{std::move(key).value()};
        // Any failure falls back to the plaintext file. One with a newer schema is refused again
        // there by migrate_database, so the user still gets that message.
        if (!encrypt_plain_database(path, held.text, hooks)) return open_plain_fallback(path);
        return open_keyed(path, held.text);
      }
    }
    return failed(std::string(kDatabaseCannotBeRead));
  } catch (...) {
    return failed("database error (0)");
  }
}

// Goes through the same migration as a file, without a key, so the schema is the same. The
// contents vanish when the connection closes.
Result<SqlitePtr> open_memory_database() {
  VQ_TRY(SqlitePtr db, open_connection(":memory:"));
  VQ_TRY_VOID(migrate_database(db.get()));
  return db;
}

}  // namespace vq::app
