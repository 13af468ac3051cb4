/*
 * Chooses the SQL that upgrades a library database from its stored version. migration_sql joins
 * the pieces that version still lacks, in the order they build on each other, and the caller gets
 * one batch to run. The reading_days table stands apart from these versions and is created on
 * demand by ensure_reading_days.
 */
#include "vq/app_core/library_schema.h"

#include "vq/app_core/sql.h"

namespace vq::app {
namespace {

constexpr const char* kScriptsProfilesPrefs = R"(
CREATE TABLE scripts (
    id INTEGER PRIMARY KEY,
    user_id TEXT NOT NULL,
    title TEXT NOT NULL,
    body TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX scripts_user ON scripts (user_id, updated_at DESC);
CREATE TABLE profiles (
    id INTEGER PRIMARY KEY,
    user_id TEXT NOT NULL,
    name TEXT NOT NULL,
    data TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX profiles_user ON profiles (user_id, id);
CREATE TABLE prefs (
    user_id TEXT PRIMARY KEY,
    data TEXT NOT NULL
);
)";

constexpr const char* kScriptRecognitionLang = "ALTER TABLE scripts ADD COLUMN recognition_lang TEXT;";

// IF NOT EXISTS leaves tables that are already there untouched. The ALTER statements in the other
// pieces have no such guard, and SQLite rejects a duplicate column, so they must not run twice on
// one database.
constexpr const char* kRehearsalsAndConsent = R"(
CREATE TABLE IF NOT EXISTS rehearsals (
    id INTEGER PRIMARY KEY,
    user_id TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    duration_secs INTEGER NOT NULL,
    words INTEGER NOT NULL,
    text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS rehearsals_user ON rehearsals (user_id, id DESC);
CREATE TABLE IF NOT EXISTS rehearsal_consent (
    user_id TEXT PRIMARY KEY,
    enabled INTEGER NOT NULL
);
)";

// SQLite accepts an added NOT NULL column only with a non-null default, hence the empty marks for
// existing rows. The other two columns start as NULL.
constexpr const char* kRehearsalMarksAndScript = R"(
ALTER TABLE rehearsals ADD COLUMN marks TEXT NOT NULL DEFAULT '';
ALTER TABLE rehearsals ADD COLUMN script_id INTEGER;
ALTER TABLE rehearsals ADD COLUMN script_hash TEXT;
)";

// The unique index ignores ASCII case, so "A.txt" and "a.txt" cannot both be stored, even for
// different users. Rows without a file are outside it.
constexpr const char* kScriptFiles = R"(
ALTER TABLE scripts ADD COLUMN file TEXT;
ALTER TABLE scripts ADD COLUMN doc_id TEXT;
ALTER TABLE scripts ADD COLUMN stamp TEXT;
ALTER TABLE scripts ADD COLUMN file_size INTEGER;
ALTER TABLE scripts ADD COLUMN file_mtime INTEGER;
ALTER TABLE scripts ADD COLUMN words INTEGER NOT NULL DEFAULT 0;
CREATE UNIQUE INDEX scripts_file ON scripts (file COLLATE NOCASE) WHERE file IS NOT NULL;
)";

constexpr const char* kRereadScriptFiles = "UPDATE scripts SET file_mtime = NULL WHERE file IS NOT NULL;";

constexpr const char* kReadingDays = R"(
CREATE TABLE IF NOT EXISTS reading_days (
    user_id TEXT NOT NULL,
    day INTEGER NOT NULL,
    words INTEGER NOT NULL,
    seconds INTEGER NOT NULL,
    sessions INTEGER NOT NULL,
    PRIMARY KEY (user_id, day)
);
)";

std::string join(std::initializer_list<const char*> pieces) {
  std::string out;
  for (const char* piece : pieces) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

}  // namespace

// Versions 0 to 3 skip kRereadScriptFiles because they have just added file_mtime, which is NULL
// in each row anyway. Any other version, negative ones included, gives nullopt.
std::optional<std::string> migration_sql(int64_t stored_version) {
  switch (stored_version) {
    case 0:
      return join({kScriptsProfilesPrefs, kScriptRecognitionLang, kRehearsalsAndConsent,
                   kRehearsalMarksAndScript, kScriptFiles});
    case 1:
      return join({kScriptRecognitionLang, kRehearsalsAndConsent, kRehearsalMarksAndScript, kScriptFiles});
    case 2:
      return join({kRehearsalsAndConsent, kRehearsalMarksAndScript, kScriptFiles});
    case 3:
      return join({kScriptFiles});
    case 4:
      return join({kRereadScriptFiles});
    default:
      return std::nullopt;
  }
}

// Can be called repeatedly, as an existing table is left alone. Its key allows one row per user
// and day.
Result<void> ensure_reading_days(sqlite3* db) { return exec_batch(db, kReadingDays); }

}  // namespace vq::app
