/*
 * Opens library databases in many starting states and checks the outcome, the message and above
 * all the bytes left on disk. Plaintext files of older versions are built by hand, then opened
 * through open_library_database, which migrates them, fetches or creates the key and encrypts
 * them. Later tests make one stage go wrong, be it the key, a page, a version, an encryption step
 * or the credential store, and expect either a usable plaintext database or an untouched file.
 * Connections are closed before a file is read or opened again, so the checks see what is really
 * stored. The last tests cover key handling alone, and one uses the session's real keyring.
 */
#include "vq/app_core/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "test_support.h"
#include "vq/app_core/library_schema.h"
#include "vq/app_core/sql.h"
#include "vq/platform/fake_credential_store.h"

namespace vq::app {
namespace {

namespace fs = std::filesystem;
using namespace vq::app::testing;

constexpr char kKeyA[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Well formed, so it is turned down only because it does not open the file.
constexpr char kKeyB[] = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// The schema a database had at `version`: the version-0 migration without the pieces that the
// migration from `version` still adds.
std::string schema_at(int64_t version) {
  // The full script is all the pieces joined by single spaces, and a later migration is its tail.
  // Cutting that tail and one space leaves the older schema: for version 3, 1,574 - 386 - 1 =
  // 1,187 characters.
  std::string all = *migration_sql(0);
  if (version == 0) return "";
  // The step from version 4 only changes rows and adds no piece, so there is nothing to cut.
  if (version == 4) return all;
  std::string rest = *migration_sql(version);
  return all.substr(0, all.size() - rest.size() - 1);
}

// A plaintext database at `version` holding one row in each table that version has.
void make_plain_database(const fs::path& path, int64_t version) {
  // A failed assertion in this helper leaves only the helper; the calling test goes on.
  SqlitePtr db = open_plain_for_testing(path);
  ASSERT_EQ(exec_for_testing(db.get(), schema_at(version)), SQLITE_OK) << version;
  if (version >= 1) {
    ASSERT_EQ(exec_for_testing(
                  db.get(),
                  "INSERT INTO scripts (user_id, title, body, created_at, updated_at) "
                  "VALUES ('local', 'Charla', 'Hola a todos', 10, 20);"
                  "INSERT INTO profiles (user_id, name, data, created_at) VALUES ('local', 'P', '{}', 5);"
                  "INSERT INTO prefs (user_id, data) VALUES ('local', '{\"locale\":\"es\"}');"),
              SQLITE_OK);
  }
  if (version >= 3) {
    ASSERT_EQ(exec_for_testing(db.get(),
                               "INSERT INTO rehearsals (user_id, created_at, duration_secs, words, text) "
                               "VALUES ('local', 1, 2, 3, 'dicho');"),
              SQLITE_OK);
  }
  if (version >= 4) {
    // Gives the last migration something to do: it must clear this time for a script that has a
    // file.
    ASSERT_EQ(exec_for_testing(db.get(), "UPDATE scripts SET file = 'Charla.md', file_mtime = 99;"),
              SQLITE_OK);
  }
  // A table outside the schema, with a quote in its name. It survives encryption only if the copy
  // takes in every table and quotes the names properly.
  ASSERT_EQ(
      exec_for_testing(db.get(), "CREATE TABLE \"we\"\"ird\" (x); INSERT INTO \"we\"\"ird\" VALUES (7);"),
      SQLITE_OK);
  ASSERT_EQ(exec_for_testing(db.get(), "PRAGMA user_version = " + std::to_string(version)), SQLITE_OK);
}

bool is_plaintext_file(const fs::path& path) {
  // The header is 16 bytes with a zero byte at the end. The explicit length keeps that byte, which
  // a plain C string would drop.
  return read_file(path).starts_with(std::string("SQLite format 3\0", 16));
}

// Tells whether a work file of an opening was left beside the database, which must not happen on
// success or on failure.
bool leftovers(const fs::path& path) {
  for (const char* suffix : {".encrypting", ".encrypting-journal", ".probing", ".probing-wal"}) {
    if (fs::exists(path.string() + suffix)) return true;
  }
  return false;
}

class DatabaseTest : public ::testing::Test {
 protected:
  fs::path db_path() const { return folder_.path() / "velmora.sqlite"; }
  TempFolder folder_;
  // Lives as long as the test, so a second opening finds the key that the first one stored.
  platform::FakeCredentialStore credentials_;
};

TEST_F(DatabaseTest, PlaintextDatabasesOfEveryVersionMigrateAndAreEncrypted) {
  for (int64_t version = 0; version <= 4; ++version) {
    SCOPED_TRACE(version);
    // Only the file starts afresh. The key stays in the store, so later rounds encrypt with the
    // one from the first round.
    fs::remove(db_path());
    make_plain_database(db_path(), version);
    DatabaseOpening opening = open_library_database(db_path(), credentials_);
    ASSERT_EQ(opening.kind, DatabaseOpening::Kind::kEncrypted) << opening.message;
    sqlite3* db = opening.db.get();
    // Whatever the starting version, the stored number must end at 5.
    EXPECT_EQ(text_for_testing(db, "PRAGMA user_version"), "5");
    EXPECT_EQ(text_for_testing(db, "SELECT count(*) FROM sqlite_master WHERE name = 'reading_days'"), "1");
    EXPECT_EQ(text_for_testing(db, "SELECT x FROM \"we\"\"ird\""), "7");
    if (version >= 1) {
      EXPECT_EQ(text_for_testing(db, "SELECT title || '|' || body FROM scripts"), "Charla|Hola a todos");
      EXPECT_EQ(text_for_testing(db, "SELECT data FROM prefs WHERE user_id = 'local'"),
                "{\"locale\":\"es\"}");
      EXPECT_EQ(text_for_testing(db, "SELECT count(*) FROM profiles"), "1");
    }
    if (version >= 3) {
      // Joining with a null would give null, so this also shows that the added marks column holds
      // empty text for old rows.
      EXPECT_EQ(text_for_testing(db, "SELECT text || marks FROM rehearsals"), "dicho");
    }
    if (version == 4) {
      EXPECT_EQ(text_for_testing(db, "SELECT file_mtime FROM scripts"), "<null>");
    }
    // Closes the connection first, so that the checks below look at the finished file.
    opening.db.reset();

    // Without the key the file is no database at all.
    EXPECT_FALSE(is_plaintext_file(db_path()));
    SqlitePtr plain = open_plain_for_testing(db_path());
    // SQLite reads nothing while opening, so the failure appears with the first query.
    EXPECT_EQ(exec_for_testing(plain.get(), "SELECT count(*) FROM sqlite_master"), SQLITE_NOTADB);
    EXPECT_FALSE(leftovers(db_path()));
    EXPECT_TRUE(is_database_key(credentials_.entries().at("database-key")));
  }
}

TEST_F(DatabaseTest, TheDatabaseAndItsJournalAreTheUsersAlone) {
  // Under this mask a new file would normally get mode 0644, so 0600 can only come from the code
  // that creates it.
  const mode_t previous = ::umask(022);
  DatabaseOpening opening = open_library_database(db_path(), credentials_);
  ASSERT_EQ(opening.kind, DatabaseOpening::Kind::kEncrypted) << opening.message;
  // An open write transaction keeps its journal on disk.
  ASSERT_EQ(sqlite3_exec(opening.db.get(), "BEGIN; INSERT INTO prefs VALUES ('u', '{}');", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  ::umask(previous);
  int files = 0;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    struct stat st {};
    // Which companions exist depends on the journal mode, so absent ones are passed over. The
    // count afterwards makes sure that the database and at least one companion were really
    // checked.
    if (::stat((db_path().string() + suffix).c_str(), &st) != 0) continue;
    ++files;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_GE(files, 2);
  sqlite3_exec(opening.db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

TEST_F(DatabaseTest, WrongOrMissingKeyLocksTheDataAndLeavesFilesUntouched) {
  ASSERT_EQ(open_library_database(db_path(), credentials_).kind, DatabaseOpening::Kind::kEncrypted);
  // A companion that SQLite might replay or delete. A refused opening must not touch it either.
  write_file(db_path().string() + "-wal", "not really a log");
  const std::string before = read_file(db_path());
  struct Row {
    const char* name;
    std::optional<std::string> stored;
  };
  // All three cases must look the same to the caller: a valid key for another file, no key, and
  // one with 63 characters instead of 64.
  for (const Row& row : {Row{"other key", std::string(kKeyB)}, Row{"no key", std::nullopt},
                         Row{"malformed key", std::string(63, 'a')}}) {
    SCOPED_TRACE(row.name);
    // A new store for each case, so a key from one row cannot help the next.
    platform::FakeCredentialStore store;
    if (row.stored) store.put_for_testing("database-key", *row.stored);
    DatabaseOpening opening = open_library_database(db_path(), store);
    EXPECT_EQ(opening.kind, DatabaseOpening::Kind::kFailed);
    EXPECT_EQ(opening.message, kDatabaseWrongKey);
    EXPECT_EQ(startup_problem_code(opening.message), kProblemDataLocked);
    EXPECT_EQ(read_file(db_path()), before);
    EXPECT_EQ(read_file(db_path().string() + "-wal"), "not really a log");
    EXPECT_FALSE(leftovers(db_path()));
    // An encrypted file never gets a key created for it.
    if (!row.stored) {
      EXPECT_TRUE(store.entries().empty());
    }
  }
  platform::FakeCredentialStore down;
  // A store that does not answer is reported as such and not as a wrong key, since the right key
  // may still be in it.
  down.fail_always();
  EXPECT_EQ(open_library_database(db_path(), down).message, platform::kCredentialStoreUnavailable);
}

// One damaged page anywhere after the first: the opening says so before anything is written, and
// the start treats the file as locked data.
TEST_F(DatabaseTest, ADamagedPageLocksTheDataAndLeavesTheFileAsItWas) {
  {
    DatabaseOpening made = open_library_database(db_path(), credentials_);
    ASSERT_EQ(made.kind, DatabaseOpening::Kind::kEncrypted);
    ASSERT_EQ(exec_for_testing(made.db.get(),
                               "INSERT INTO scripts (user_id, title, body, created_at, updated_at) "
                               "VALUES ('local', 'Charla', 'Hola a todos', 10, 20);"),
              SQLITE_OK);
  }
  const std::string good = read_file(db_path());
  // SQLite's default page size; the loop uses it to hit each page once.
  constexpr size_t kPage = 4096;
  // Makes sure that there are enough pages, or the loop could pass without testing anything.
  ASSERT_GE(good.size() / kPage, 8u);
  for (size_t page = 2; page <= good.size() / kPage; ++page) {
    SCOPED_TRACE(page);
    // Starts from the good bytes each time, so exactly one page is damaged.
    std::string damaged = good;
    // Flips bits in one byte of the page, at offset 4,196 for page 2. XOR with a nonzero value
    // always changes the byte.
    damaged[(page - 1) * kPage + 100] ^= 0x5a;
    write_file(db_path(), damaged);
    DatabaseOpening opening = open_library_database(db_path(), credentials_);
    EXPECT_EQ(opening.kind, DatabaseOpening::Kind::kFailed);
    EXPECT_EQ(opening.message, kDatabaseDamaged);
    EXPECT_EQ(startup_problem_code(opening.message), kProblemDataLocked);
    // The file must still hold the damaged bytes; opening must not try to repair it.
    EXPECT_EQ(read_file(db_path()), damaged);
  }
  // Opening the good bytes again shows that the damage alone caused the failures and that the key
  // was kept.
  write_file(db_path(), good);
  EXPECT_EQ(open_library_database(db_path(), credentials_).kind, DatabaseOpening::Kind::kEncrypted);
}

TEST(StartupProblemCode, ComparesTheWholeText) {
  struct Row {
    std::string_view failure;
    std::string_view code;
  };
  // The near misses differ by a capital letter or a final full stop. They fall back to the general
  // code, so the messages and this mapping have to be changed together.
  const Row rows[] = {
      {kDatabaseWrongKey, kProblemDataLocked},
      {kDatabaseDamaged, kProblemDataLocked},
      {kDatabaseNewer, kProblemNewerData},
      {"Database cannot be read with this key", kProblemDataUnavailable},
      {"database cannot be read with this key.", kProblemDataUnavailable},
      {"database error (14)", kProblemDataUnavailable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failure);
    EXPECT_EQ(startup_problem_code(row.failure), row.code);
  }
}

TEST_F(DatabaseTest, ShortOrForeignFilesAreTreatedAsEncrypted) {
  // Ten bytes are too short for SQLite's header, so the file is not taken for plaintext. It is
  // kept as it is and not replaced by a new database.
  write_file(db_path(), "0123456789");
  EXPECT_EQ(open_library_database(db_path(), credentials_).message, kDatabaseWrongKey);
  EXPECT_EQ(read_file(db_path()), "0123456789");
  // An empty file holds nothing to lose and is treated as a new database.
  write_file(db_path(), "");
  EXPECT_EQ(open_library_database(db_path(), credentials_).kind, DatabaseOpening::Kind::kEncrypted);
}

TEST_F(DatabaseTest, NewerDatabasesAreRefused) {
  make_plain_database(db_path(), 4);
  {
    SqlitePtr db = open_plain_for_testing(db_path());
    // One above the current version 5. The file must be neither migrated nor encrypted, since its
    // layout is unknown to this code.
    ASSERT_EQ(exec_for_testing(db.get(), "PRAGMA user_version = 6"), SQLITE_OK);
  }
  const std::string before = read_file(db_path());
  DatabaseOpening plain = open_library_database(db_path(), credentials_);
  EXPECT_EQ(plain.message, kDatabaseNewer);
  EXPECT_EQ(startup_problem_code(plain.message), kProblemNewerData);
  EXPECT_EQ(read_file(db_path()), before);

  fs::remove(db_path());
  ASSERT_EQ(open_library_database(db_path(), credentials_).kind, DatabaseOpening::Kind::kEncrypted);
  {
    // Opens the encrypted file directly with its key, past the version check, so that the number
    // inside can be raised.
    auto db = apply_database_key(db_path(), credentials_.entries().at("database-key"));
    ASSERT_TRUE(db);
    ASSERT_EQ(exec_for_testing(db->get(), "PRAGMA user_version = 9"), SQLITE_OK);
  }
  EXPECT_EQ(open_library_database(db_path(), credentials_).message, kDatabaseNewer);
}

TEST_F(DatabaseTest, InterruptedEncryptionKeepsThePlaintextUsableAndTheNextOpenSucceeds) {
  // Covers every encryption step, so a step added to the count is interrupted here as well.
  for (int step = 0; step < kEncryptStepCount; ++step) {
    SCOPED_TRACE(step);
    fs::remove(db_path());
    make_plain_database(db_path(), 2);
    OpenHooks hooks;
    hooks.before_encrypt_step = [&](EncryptStep s) -> Result<void> {
      // Fails just before the chosen step; the steps ahead of it have really run.
      if (static_cast<int>(s) == step) return unexpected("interrupted");
      return ok();
    };
    DatabaseOpening first = open_library_database(db_path(), credentials_, hooks);
    // A failed encryption is no failed start: the user gets the plaintext database, migrated and
    // with its rows.
    ASSERT_EQ(first.kind, DatabaseOpening::Kind::kPlain) << first.message;
    EXPECT_EQ(text_for_testing(first.db.get(), "SELECT body FROM scripts"), "Hola a todos");
    // The version is already 5, so migration is finished before encryption starts and is not
    // undone with it.
    EXPECT_EQ(text_for_testing(first.db.get(), "PRAGMA user_version"), "5");
    first.db.reset();
    EXPECT_TRUE(is_plaintext_file(db_path()));
    EXPECT_FALSE(leftovers(db_path()));

    // Without the hook, the same file must go through from the beginning, whatever the interrupted
    // run had done.
    DatabaseOpening second = open_library_database(db_path(), credentials_);
    ASSERT_EQ(second.kind, DatabaseOpening::Kind::kEncrypted) << second.message;
    EXPECT_EQ(text_for_testing(second.db.get(), "SELECT body FROM scripts"), "Hola a todos");
  }
}

TEST_F(DatabaseTest, PlaintextStaysUsableWhileTheKeyCannotBeStored) {
  make_plain_database(db_path(), 3);
  platform::FakeCredentialStore down;
  // Every call to this store fails. An encrypted file cannot be opened then, but a plaintext one
  // needs no key and must stay usable, and it must not be encrypted with a key that nobody keeps.
  down.fail_always();
  DatabaseOpening opening = open_library_database(db_path(), down);
  ASSERT_EQ(opening.kind, DatabaseOpening::Kind::kPlain) << opening.message;
  EXPECT_EQ(text_for_testing(opening.db.get(), "SELECT text FROM rehearsals"), "dicho");
  opening.db.reset();
  EXPECT_TRUE(is_plaintext_file(db_path()));
}

TEST_F(DatabaseTest, LeftoversAndCompanionsOfAnEarlierRunDoNoHarm) {
  make_plain_database(db_path(), 1);
  // Half a copy from a run that broke off. It must not be taken for a finished one, and it is gone
  // even after the blocked opening below.
  write_file(db_path().string() + ".encrypting", "half written");
  // A companion of the plaintext file blocks the swap: the file stays plaintext and usable.
  write_file(db_path().string() + "-journal", "");
  DatabaseOpening blocked = open_library_database(db_path(), credentials_);
  ASSERT_EQ(blocked.kind, DatabaseOpening::Kind::kPlain) << blocked.message;
  blocked.db.reset();
  EXPECT_FALSE(leftovers(db_path()));
  // With the companion gone the swap can go ahead, and the next opening encrypts the same file.
  fs::remove(db_path().string() + "-journal");
  DatabaseOpening opened = open_library_database(db_path(), credentials_);
  ASSERT_EQ(opened.kind, DatabaseOpening::Kind::kEncrypted) << opened.message;
  EXPECT_EQ(text_for_testing(opened.db.get(), "SELECT title FROM scripts"), "Charla");
}

TEST_F(DatabaseTest, FailedMigrationLeavesTheStoredVersion) {
  make_plain_database(db_path(), 2);
  SqlitePtr db = open_plain_for_testing(db_path());
  // A column the version-4 step adds already exists, so the batch fails half way.
  ASSERT_EQ(exec_for_testing(db.get(), "ALTER TABLE scripts ADD COLUMN stamp TEXT"), SQLITE_OK);
  auto migrated = migrate_database(db.get());
  ASSERT_FALSE(migrated);
  EXPECT_TRUE(migrated.error().message.starts_with("database error ("));
  // Neither the version nor the rehearsals table of the same batch remains, so the migration is
  // undone as a whole. Otherwise the next start would fail on tables that already exist.
  EXPECT_EQ(text_for_testing(db.get(), "PRAGMA user_version"), "2");
  EXPECT_EQ(text_for_testing(db.get(), "SELECT count(*) FROM sqlite_master WHERE name = 'rehearsals'"), "0");
  // The connection is usable again: no transaction was left open.
  EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
}

TEST_F(DatabaseTest, MemoryFallbackHasTheWholeSchema) {
  auto db = open_memory_database();
  ASSERT_TRUE(db);
  EXPECT_EQ(text_for_testing(db->get(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "6");
}

TEST(DatabaseSchemaTest, PiecesAndErrorCategories) {
  // Version 5 is current and has nothing left to run; a negative number has no migration either.
  EXPECT_FALSE(migration_sql(5));
  EXPECT_FALSE(migration_sql(-1));
  EXPECT_EQ(*migration_sql(4), "UPDATE scripts SET file_mtime = NULL WHERE file IS NOT NULL;");
  // Piece lengths: A 554, B 53, C 405, D 172, E 386, joined by single spaces.
  EXPECT_EQ(migration_sql(0)->size(), 554u + 53 + 405 + 172 + 386 + 4);
  EXPECT_EQ(migration_sql(3)->size(), 386u);
  EXPECT_EQ(quote_identifier("we\"ird"), "\"we\"\"ird\"");
  struct Row {
    int code;
    const char* message;
  };
  // The number in the message is a category and not SQLite's own code. Extended codes fold into
  // their family, as the lock error does into 8, and codes without a category of their own share
  // 23.
  for (const Row& row :
       {Row{SQLITE_ERROR, "database error (23)"}, Row{SQLITE_CORRUPT, "database error (9)"},
        Row{SQLITE_NOTADB, "database error (22)"}, Row{SQLITE_IOERR_LOCK, "database error (8)"},
        Row{SQLITE_CONSTRAINT_UNIQUE, "database error (16)"}, Row{SQLITE_RANGE, "database error (21)"},
        Row{SQLITE_FORMAT, "database error (23)"}}) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(database_error(row.code).message, row.message);
  }
  // A wrong key turns pages into noise, which SQLite may call corrupt, so during opening this
  // reads as a wrong key. A busy file says nothing about the key and keeps its own message.
  EXPECT_EQ(map_open_error(database_error(SQLITE_CORRUPT)), kDatabaseWrongKey);
  EXPECT_EQ(map_open_error(database_error(SQLITE_BUSY)), "database error (3)");
}

// A store that accepts writes and forgets them.
class ForgetfulStore final : public platform::CredentialStore {
 public:
  // Always empty, even right after a successful set, so a key is found missing only by code that
  // reads it back.
  Result<std::optional<std::string>> get(std::string_view, platform::UnlockPrompt) override {
    return std::optional<std::string>();
  }
  Result<void> set(std::string_view, std::string_view, platform::UnlockPrompt) override { return ok(); }
  Result<void> remove(std::string_view, platform::UnlockPrompt) override { return ok(); }
  void cancel() override {}
};

TEST(DatabaseKeyTest, KeepsWellFormedKeysAndReplacesOthers) {
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    bool kept;
  };
  std::string upper(64, 'A');
  // A key is 64 hex digits in either case. Anything else is replaced and not repaired, as the rows
  // one character short, one too long and with a "g" show.
  for (const Row& row :
       {Row{"upper case", upper, true}, Row{"63 chars", std::string(63, 'a'), false},
        Row{"65 chars", std::string(65, 'a'), false}, Row{"non-hex", std::string(63, 'a') + "g", false},
        Row{"missing", std::nullopt, false}}) {
    SCOPED_TRACE(row.name);
    platform::FakeCredentialStore store;
    if (row.stored) store.put_for_testing("database-key", *row.stored);
    auto key = load_or_create_database_key(store);
    ASSERT_TRUE(key);
    if (row.kept) {
      EXPECT_EQ(*key, *row.stored);
      // One call is the read alone, so a good key is never written back.
      EXPECT_EQ(store.calls().size(), 1u);
    } else {
      EXPECT_TRUE(is_database_key(*key));
      // New keys are written in lower case, although upper case is accepted when read.
      EXPECT_EQ(key->find_first_of("ABCDEF"), std::string::npos);
      EXPECT_EQ(store.entries().at("database-key"), *key);
      // A second request must return the stored key and not make another, or a file encrypted with
      // the first could not be opened.
      EXPECT_EQ(*load_or_create_database_key(store), *key);
    }
  }
  ForgetfulStore forgetful;
  EXPECT_EQ(load_or_create_database_key(forgetful).error().message, kDatabaseKeyNotKept);
  platform::FakeCredentialStore failing;
  // The first call is the read that finds no key, so the failure comes after it, while the new key
  // is being stored. No key may be returned then.
  failing.fail_at_call(2);
  EXPECT_EQ(load_or_create_database_key(failing).error().message, platform::kCredentialStoreUnavailable);
}

// The key is read while the window waits on its loading screen, the one time a locked store may
// ask the user to unlock it.
TEST(DatabaseKeyTest, LockedStoreAsksToUnlockForTheKey) {
  platform::FakeCredentialStore store;
  store.put_for_testing("database-key", std::string(64, 'a'));
  store.lock_store();
  auto key = load_or_create_database_key(store);
  ASSERT_TRUE(key) << key.error().message;
  // One prompt for the whole exchange; the user must not be asked again for each call.
  EXPECT_EQ(store.prompts(), 1u);
  for (const auto& call : store.calls()) EXPECT_EQ(call.prompt, platform::UnlockPrompt::kAllowed) << call.op;
}

// The real Secret Service of the test session keeps the key across openings.
TEST(DatabaseKeyringTest, RealKeyringOpensTheSameFileTwice) {
  if (::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
    GTEST_SKIP() << "no session bus (run through scripts/test)";
  TempFolder folder;
  fs::path path = folder.path() / "velmora.sqlite";
  // The process number in the name keeps this run's entry apart from other runs that share the
  // keyring.
  auto store =
      platform::make_secret_service_store("app.velmora.quilex.test.db." + std::to_string(::getpid()));
  DatabaseOpening first = open_library_database(path, *store);
  ASSERT_EQ(first.kind, DatabaseOpening::Kind::kEncrypted) << first.message;
  ASSERT_EQ(exec_for_testing(first.db.get(), "INSERT INTO prefs VALUES ('u', '{}')"), SQLITE_OK);
  first.db.reset();
  // Succeeds only if the keyring returned the very key the first opening stored, and the row count
  // shows that it is the same file.
  DatabaseOpening second = open_library_database(path, *store);
  ASSERT_EQ(second.kind, DatabaseOpening::Kind::kEncrypted) << second.message;
  EXPECT_EQ(text_for_testing(second.db.get(), "SELECT count(*) FROM prefs"), "1");
  // The entry is in a real keyring and would outlive the test, unlike those in the fake store.
  EXPECT_TRUE(store->remove("database-key", platform::UnlockPrompt::kNever));
}

}  // namespace
}  // namespace vq::app
