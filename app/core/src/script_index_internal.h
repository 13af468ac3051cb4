#pragma once
// What the script index's files share: script_rows.cpp selects, inserts and updates rows,
// script_reconcile.cpp brings the table in line with the documents folder, script_listing.cpp
// lists and searches.

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vq/app_core/script_index.h"
#include "vq/app_core/sql.h"

namespace vq::app {

inline constexpr std::string_view kUpdateFileInfo =
    "UPDATE scripts SET file = ?1, title = ?2, updated_at = ?3, stamp = ?4,\n"
    "                     file_size = ?5, file_mtime = ?6, words = ?7,\n"
    "                     doc_id = COALESCE(?8, doc_id)\n"
    "                 WHERE id = ?9";
// A new row's id lies past every id a rehearsal names and every id a running reading holds (?11,
// new_script_id_floor): the table reuses the ids of deleted rows (no AUTOINCREMENT), and a deleted
// script's readings would otherwise show under the new one. The floor is read once per pass:
// rehearsals have no index on script_id, and reading it for each new file scanned every rehearsal
// again; no reading takes a hold while the pass holds the store.
inline constexpr std::string_view kInsertRow =
    "INSERT INTO scripts (id, user_id, title, body, created_at, updated_at, file, doc_id,\n"
    "                     stamp, file_size, file_mtime, words)\n"
    "                 VALUES (max(coalesce((SELECT max(id) FROM scripts), 0), ?11) + 1,\n"
    "                         ?1, ?2, '', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

Result<int64_t> new_script_id_floor(const LibraryStore& store);
Result<void> run_update_file_info(Statement& stmt, int64_t id, std::string_view file_name,
                                  const ScriptDocument& doc);
Result<int64_t> run_insert_row(sqlite3* db, Statement& stmt, std::string_view file_name,
                               const ScriptDocument& doc, int64_t id_floor);

// What a reconciliation needs of the rows of files: id, file name, document id, size and time.
Result<std::vector<ScriptRecord>> select_file_rows(sqlite3* db);
// What a listing, and the reconciliation before it, need of every row; the database body only of
// scripts not yet moved to a file.
Result<std::vector<ScriptRecord>> select_listed_rows(sqlite3* db);

// What a listing's reconciliation does for the search cache with the bodies it reads: a search's
// readers fold them for the search that follows; a listing hands them on in `unfolded`, for the
// preparation once it has answered. `stamps`: every file of the folder by name, as found.
struct ForSearch {
  bool fold = false;
  std::unordered_map<std::string, FileStamp> stamps;
  std::vector<ScriptSearchCache::Unfolded> unfolded;
};

// The reconciliation behind sync_documents; true when it changed the table. With `listed` it
// selects every row as a listing needs them and leaves them there (the listing's own rows when
// nothing changed); without, only the rows of files. Without `for_search` the cache only forgets
// the files that can no longer be read.
Result<bool> reconcile_documents(LibraryStore& store, std::vector<ScriptRecord>* listed,
                                 ForSearch* for_search);

}  // namespace vq::app
