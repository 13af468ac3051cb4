#pragma once
// The script index: the `scripts` table caches each document file's name, title, size,
// modification time, content stamp, front-matter id and word count, and gives every script the
// integer id the commands use. Every listing first reconciles the table with the documents folder.
// Rows without a file are scripts of older data still held in the database. All functions run
// with the library store lock held by the caller.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/app_core/library.h"
#include "vq/base/result.h"
#include "vq/core/documents.h"

namespace vq::app {

inline constexpr size_t kScriptBodyMaxBytes = 500'000;
inline constexpr size_t kTitleMaxChars = 120;
inline constexpr size_t kSearchMaxChars = 200;
inline constexpr std::string_view kScriptNotFound = "script not found";
inline constexpr std::string_view kFileUnreadable = "file_unreadable";
inline constexpr std::string_view kStoredScriptInvalid = "stored script is invalid";
inline constexpr std::string_view kDefaultTitle = "Quilex";

struct ScriptRecord {
  int64_t id = 0;
  std::string title;
  std::string body;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<std::string> recognition_lang;
  std::optional<std::string> file;
  std::optional<std::string> doc_id;
  std::optional<std::string> stamp;
  std::optional<int64_t> file_size;
  std::optional<int64_t> file_mtime;  // milliseconds since 1970
  int64_t words = 0;
};

struct ScriptDocument {
  std::optional<FrontMatter> front_matter;
  std::string title;
  std::string body;
  std::string stamp;
  int64_t file_size = 0;
  int64_t file_mtime = 0;  // milliseconds since 1970
  FileStamp file_version;  // the version that was read
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<std::string> lang;  // "es" or "en"
  int64_t words = 0;                // `count_script_words` of the body
};

struct ScriptSummary {
  int64_t id = 0;
  std::string title;
  int64_t updated_at = 0;
  int64_t words = 0;
};

Error store_error(std::string_view text);

// A document read's outcome as the script commands report it: success for a read text, else
// "script not found", "file_unreadable" (refused) or "documents_unavailable" (unreadable).
Result<void> document_read_result(DocumentReadStatus status);

// The trimmed title, or "title is empty", "title too long", "title has control characters".
Result<std::string> validate_title(std::string_view title);
// The front matter's valid title, else the file stem's, else "Quilex".
std::string document_title(const std::optional<FrontMatter>& front_matter, std::string_view file_name);
// "Talk" for "Talk.md"; a name whose only "." is its first character is its own stem.
std::string file_stem(std::string_view file_name);

// Rows selected by "SELECT <columns> FROM scripts <clause> ORDER BY updated_at DESC, id DESC".
Result<std::vector<ScriptRecord>> select_scripts(sqlite3* db, std::string_view clause);
Result<ScriptRecord> select_script_row(sqlite3* db, int64_t id);

// Reads one document of the folder. Failures: "script not found", "file_unreadable",
// "documents_unavailable".
Result<ScriptDocument> read_script_document(const std::filesystem::path& folder, std::string_view file_name);
Result<void> update_script_file_info(sqlite3* db, int64_t id, std::string_view file_name,
                                     const ScriptDocument& doc);
// A new row for the file; its id lies past every id in use, named by a rehearsal or held by a
// running reading.
Result<int64_t> insert_script_row(const LibraryStore& store, std::string_view file_name,
                                  const ScriptDocument& doc);

// Brings the table in line with the folder: new files get rows, changed files are read again,
// renamed files keep their row through their front-matter id, rows of vanished files go. A file
// whose size and modification time match its row is not opened.
Result<void> sync_documents(LibraryStore& store);
// Reconciles, then lists every script, newest first; "search too long" over 200 characters.
Result<std::vector<ScriptSummary>> list_scripts(LibraryStore& store, std::string_view query);

}  // namespace vq::app
