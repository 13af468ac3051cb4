#include "vq/app_core/script_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "read_ahead.h"
#include "vq/app_core/sql.h"
#include "vq/base/diag.h"
#include "vq/core/documents_text.h"
#include "vq/core/encoding.h"
#include "vq/core/text_rules.h"

namespace vq::app {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kColumns =
    "id, title, body, created_at, updated_at, recognition_lang, file, doc_id, stamp, file_size, file_mtime, "
    "words";

void fill_from_row(const Statement& s, ScriptRecord& r) {
  r.id = s.int64(0);
  r.title = s.text(1);
  r.body = s.text(2);
  r.created_at = s.int64(3);
  r.updated_at = s.int64(4);
  r.recognition_lang = s.optional_text(5);
  r.file = s.optional_text(6);
  r.doc_id = s.optional_text(7);
  r.stamp = s.optional_text(8);
  r.file_size = s.optional_int64(9);
  r.file_mtime = s.optional_int64(10);
  r.words = s.int64(11);
}

ScriptRecord script_from_row(const Statement& s) {
  ScriptRecord r;
  fill_from_row(s, r);
  return r;
}

bool is_document_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || !is_valid_utf8(name)) return false;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  return ext.size() == 2 && (ext[0] == 'm' || ext[0] == 'M') && (ext[1] == 'd' || ext[1] == 'D');
}

struct FolderEntry {
  std::string name;
  std::optional<int64_t> size;
  std::optional<int64_t> mtime_ms;
  std::optional<FileStamp> stamp;  // the version a search must have kept to answer for it
};

Result<std::vector<FolderEntry>> list_documents(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return store_error(kDocumentsUnavailable);
  std::vector<FolderEntry> out;
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (!is_document_name(name)) continue;
    struct stat st {};
    FolderEntry doc{name, std::nullopt, std::nullopt, std::nullopt};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
      doc.stamp = file_stamp(st);
      int64_t mtime_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
      if (mtime_ms >= 0) {
        doc.size = static_cast<int64_t>(st.st_size);
        doc.mtime_ms = mtime_ms;
      }
    }
    out.push_back(std::move(doc));
  }
  // readdir leaves errno set only when the listing itself failed.
  bool failed = errno != 0;
  ::closedir(dir);
  if (failed) return store_error(kDocumentsUnavailable);
  return out;
}

// A folded name in one reconciliation: the row that keeps it and the folder's spelling of it.
struct NameSlot {
  const ScriptRecord* row = nullptr;
  const FolderEntry* entry = nullptr;
  bool claimed = false;  // a file took the row, so it stays
};

bool folder_is_directory(const std::optional<fs::path>& folder) {
  std::error_code ec;
  return folder && fs::is_directory(*folder, ec);
}

// Keeps the writes of one reconciliation in one transaction; what ran before a failure is kept.
class PassTransaction {
 public:
  explicit PassTransaction(sqlite3* db) : db_(db) {
    open_ = sqlite3_get_autocommit(db_) != 0 &&
            sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~PassTransaction() {
    if (!open_) return;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

constexpr std::string_view kUpdateFileInfo =
    "UPDATE scripts SET file = ?1, title = ?2, updated_at = ?3, stamp = ?4,\n"
    "                     file_size = ?5, file_mtime = ?6, words = ?7,\n"
    "                     doc_id = COALESCE(?8, doc_id)\n"
    "                 WHERE id = ?9";
// A new row's id lies past every id a rehearsal names and every id a running reading holds (?11,
// new_script_id_floor): the table reuses the ids of deleted rows (no AUTOINCREMENT), and a deleted
// script's readings would otherwise show under the new one. The floor is read once per pass:
// rehearsals have no index on script_id, and reading it for each new file scanned every rehearsal
// again; no reading takes a hold while the pass holds the store.
constexpr std::string_view kInsertRow =
    "INSERT INTO scripts (id, user_id, title, body, created_at, updated_at, file, doc_id,\n"
    "                     stamp, file_size, file_mtime, words)\n"
    "                 VALUES (max(coalesce((SELECT max(id) FROM scripts), 0), ?11) + 1,\n"
    "                         ?1, ?2, '', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view kRehearsalIdFloor = "SELECT coalesce(max(script_id), 0) FROM rehearsals";

Result<int64_t> new_script_id_floor(const LibraryStore& store) {
  VQ_TRY(int64_t named, query_i64(store.conn(), std::string(kRehearsalIdFloor)));
  return std::max(named, store.held_script_ids ? store.held_script_ids->highest() : 0);
}

Result<void> run_update_file_info(Statement& stmt, int64_t id, std::string_view file_name,
                                  const ScriptDocument& doc) {
  stmt.bind(1, file_name)
      .bind(2, std::string_view(doc.title))
      .bind(3, doc.updated_at)
      .bind(4, std::string_view(doc.stamp))
      .bind(5, doc.file_size)
      .bind(6, doc.file_mtime)
      .bind(7, doc.words)
      .bind(8, doc.front_matter ? doc.front_matter->id : std::nullopt)
      .bind(9, id);
  return stmt.run();
}

Result<int64_t> run_insert_row(sqlite3* db, Statement& stmt, std::string_view file_name,
                               const ScriptDocument& doc, int64_t id_floor) {
  stmt.bind(1, kLocalUser)
      .bind(2, std::string_view(doc.title))
      .bind(3, doc.created_at)
      .bind(4, doc.updated_at)
      .bind(5, file_name)
      .bind(6, doc.front_matter ? doc.front_matter->id : std::nullopt)
      .bind(7, std::string_view(doc.stamp))
      .bind(8, doc.file_size)
      .bind(9, doc.file_mtime)
      .bind(10, doc.words)
      .bind(11, id_floor);
  VQ_TRY_VOID(stmt.run());
  return last_insert_rowid(db);
}

// A statement of one reconciliation, prepared at its first use and run again for each file.
class PassStatement {
 public:
  PassStatement(sqlite3* db, std::string_view sql) : db_(db), sql_(sql) {}
  Result<Statement*> get() {
    if (!stmt_) {
      VQ_TRY(Statement prepared, Statement::prepare(db_, sql_));
      stmt_.emplace(std::move(prepared));
    } else {
      stmt_->reset();
    }
    return &*stmt_;
  }

 private:
  sqlite3* db_;
  std::string_view sql_;
  std::optional<Statement> stmt_;
};

// Rows of `sql` (no parameters), each read by `read` into its place in the vector.
template <class Read>
Result<std::vector<ScriptRecord>> select_rows(sqlite3* db, std::string_view sql, Read read) {
  VQ_TRY(Statement stmt, Statement::prepare(db, sql));
  std::vector<ScriptRecord> rows;
  // Records are large: growing the vector would move each of them several times.
  VQ_TRY(int64_t count, query_i64(db, "SELECT count(*) FROM scripts"));
  rows.reserve(static_cast<size_t>(std::max<int64_t>(count, 0)));
  while (true) {
    VQ_TRY(bool row, stmt.step());
    if (!row) break;
    read(stmt, rows.emplace_back());
  }
  return rows;
}

// Positions of `rows` newest first: by updated_at, then id, both descending. A stable radix sort by
// bytes, id first, so it stays linear in the rows; a byte every key shares moves nothing.
std::vector<uint32_t> newest_first(const std::vector<ScriptRecord>& rows) {
  struct Key {
    uint64_t updated_at;
    uint64_t id;
    uint32_t at;
  };
  // Ascending unsigned order of these is descending signed order of the values.
  auto descending = [](int64_t v) { return ~(static_cast<uint64_t>(v) ^ (uint64_t{1} << 63)); };
  std::vector<Key> keys(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    keys[i] = {descending(rows[i].updated_at), descending(rows[i].id), static_cast<uint32_t>(i)};
  std::vector<Key> spare(rows.size());
  for (int pass = 0; pass < 16 && !keys.empty(); ++pass) {
    uint64_t Key::*field = pass < 8 ? &Key::id : &Key::updated_at;
    const int shift = (pass % 8) * 8;
    auto byte = [field, shift](const Key& k) { return static_cast<size_t>(k.*field >> shift & 0xff); };
    std::array<size_t, 256> start{};
    for (const Key& k : keys) ++start[byte(k)];
    if (start[byte(keys.front())] == keys.size()) continue;
    size_t sum = 0;
    for (size_t& count : start) sum += std::exchange(count, sum);
    for (const Key& k : keys) spare[start[byte(k)]++] = k;
    keys.swap(spare);
  }
  std::vector<uint32_t> order;
  order.reserve(keys.size());
  for (const Key& k : keys) order.push_back(k.at);
  return order;
}

// Rows of `sql` (no ORDER BY) newest first, sorted here on their keys alone: SQLite's sorter copies
// and merges whole records, and grows faster than the rows. Each record moves once, along the cycles
// of the order, so no second vector of them is made.
template <class Read>
Result<std::vector<ScriptRecord>> select_rows_newest_first(sqlite3* db, std::string_view sql, Read read) {
  VQ_TRY(std::vector<ScriptRecord> rows, select_rows(db, sql, read));
  std::vector<uint32_t> order = newest_first(rows);  // order[k]: the row that goes to k
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    ScriptRecord held = std::move(rows[start]);
    size_t k = start;
    while (order[k] != start) {
      size_t from = order[k];
      rows[k] = std::move(rows[from]);
      order[k] = static_cast<uint32_t>(k);  // placed
      k = from;
    }
    rows[k] = std::move(held);
    order[k] = static_cast<uint32_t>(k);
  }
  return rows;
}

// What a reconciliation needs of the rows of files: id, file name, document id, size and time.
Result<std::vector<ScriptRecord>> select_file_rows(sqlite3* db) {
  return select_rows_newest_first(
      db, "SELECT id, file, doc_id, file_size, file_mtime, updated_at FROM scripts WHERE file IS NOT NULL",
      [](const Statement& stmt, ScriptRecord& r) {
        r.id = stmt.int64(0);
        r.file = stmt.optional_text(1);
        r.doc_id = stmt.optional_text(2);
        r.file_size = stmt.optional_int64(3);
        r.file_mtime = stmt.optional_int64(4);
        r.updated_at = stmt.int64(5);
      });
}

// What a listing, and the reconciliation before it, need of every row; the database body only of
// scripts not yet moved to a file.
Result<std::vector<ScriptRecord>> select_listed_rows(sqlite3* db) {
  return select_rows_newest_first(
      db,
      "SELECT id, title, CASE WHEN file IS NULL THEN body END, updated_at, file, file_size, file_mtime,"
      " words, doc_id FROM scripts",
      [](const Statement& stmt, ScriptRecord& r) {
        r.id = stmt.int64(0);
        r.title = stmt.text(1);
        r.body = stmt.text(2);
        r.updated_at = stmt.int64(3);
        r.file = stmt.optional_text(4);
        r.file_size = stmt.optional_int64(5);
        r.file_mtime = stmt.optional_int64(6);
        r.words = stmt.int64(7);
        r.doc_id = stmt.optional_text(8);
      });
}

}  // namespace

Error store_error(std::string_view text) {
  ErrorCode code = ErrorCode::kFailed;
  if (text == kDocumentsUnavailable) code = ErrorCode::kUnavailable;
  if (text == kScriptNotFound) code = ErrorCode::kNotFound;
  return Error(code, std::string(text));
}

Result<std::string> validate_title(std::string_view title) {
  std::string_view trimmed = text::trim(title);
  if (trimmed.empty()) return unexpected(ErrorCode::kInvalidInput, "title is empty");
  if (count_chars(trimmed) > kTitleMaxChars) return unexpected(ErrorCode::kInvalidInput, "title too long");
  if (text::has_control(trimmed, false))
    return unexpected(ErrorCode::kInvalidInput, "title has control characters");
  return std::string(trimmed);
}

std::string file_stem(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

std::string document_title(const std::optional<FrontMatter>& front_matter, std::string_view file_name) {
  if (front_matter && front_matter->title) {
    if (auto valid = validate_title(*front_matter->title)) return std::move(valid).value();
  }
  std::string stem = file_stem(file_name);
  if (auto valid = validate_title(prefix_chars(text::trim(stem), kTitleMaxChars)))
    return std::move(valid).value();
  return std::string(kDefaultTitle);
}

Result<std::vector<ScriptRecord>> select_scripts(sqlite3* db, std::string_view clause) {
  std::string sql = "SELECT " + std::string(kColumns) + " FROM scripts " + std::string(clause) +
                    " ORDER BY updated_at DESC, id DESC";
  return select_rows(db, sql, fill_from_row);
}

Result<ScriptRecord> select_script_row(sqlite3* db, int64_t id) {
  VQ_TRY(Statement stmt,
         Statement::prepare(db, "SELECT " + std::string(kColumns) + " FROM scripts WHERE id = ?1"));
  stmt.bind(1, id);
  VQ_TRY(bool row, stmt.step());
  if (!row) return store_error(kScriptNotFound);
  return script_from_row(stmt);
}

Result<void> document_read_result(DocumentReadStatus status) {
  switch (status) {
    case DocumentReadStatus::kOk:
      return ok();
    case DocumentReadStatus::kNotFound:
      return store_error(kScriptNotFound);
    case DocumentReadStatus::kRefused:
      return store_error(kFileUnreadable);
    case DocumentReadStatus::kUnreadable:
      break;
  }
  return store_error(kDocumentsUnavailable);
}

Result<ScriptDocument> read_script_document(const fs::path& folder, std::string_view file_name) {
  auto path = document_file_path(folder, file_name);
  if (!path) return store_error(kScriptNotFound);
  DocumentText read = read_document_text(*path);
  VQ_TRY_VOID(document_read_result(read.status));
  if (read.mtime_ms < 0) return store_error(kDocumentsUnavailable);
  std::string stamp = sha256_hex(read.text);
  Document parsed = read_front_matter_in_place(std::move(read.text));
  if (parsed.body.size() > kScriptBodyMaxBytes) return store_error(kFileUnreadable);

  ScriptDocument doc;
  doc.title = document_title(parsed.front_matter, file_name);
  doc.stamp = std::move(stamp);
  doc.words = static_cast<int64_t>(count_script_words(parsed.body));
  doc.file_size = read.size;
  doc.file_version = read.stamp;
  doc.file_mtime = read.mtime_ms;
  int64_t mtime_s = read.mtime_ms / 1000;
  const auto& fm = parsed.front_matter;
  if (fm && fm->lang && (*fm->lang == "es" || *fm->lang == "en")) doc.lang = fm->lang;
  doc.created_at = fm && fm->created ? *fm->created : mtime_s;
  doc.updated_at = fm && fm->updated ? std::max(*fm->updated, mtime_s) : mtime_s;
  doc.front_matter = std::move(parsed.front_matter);
  doc.body = std::move(parsed.body);
  return doc;
}

Result<void> update_script_file_info(sqlite3* db, int64_t id, std::string_view file_name,
                                     const ScriptDocument& doc) {
  VQ_TRY(Statement stmt, Statement::prepare(db, kUpdateFileInfo));
  return run_update_file_info(stmt, id, file_name, doc);
}

Result<int64_t> insert_script_row(const LibraryStore& store, std::string_view file_name,
                                  const ScriptDocument& doc) {
  VQ_TRY(int64_t floor, new_script_id_floor(store));
  VQ_TRY(Statement stmt, Statement::prepare(store.conn(), kInsertRow));
  return run_insert_row(store.conn(), stmt, file_name, doc, floor);
}

namespace {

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
                                 ForSearch* for_search) {
  if (!folder_is_directory(store.documents_dir)) return store_error(kDocumentsUnavailable);
  const fs::path& folder = *store.documents_dir;
  VQ_TRY(auto entries, list_documents(folder));
  if (for_search && for_search->fold) {
    for_search->stamps.reserve(entries.size());
    for (const auto& entry : entries) {
      if (entry.stamp) for_search->stamps.emplace(entry.name, *entry.stamp);
    }
  }
  sqlite3* db = store.conn();
  PassTransaction pass(db);

  PassStatement update(db, kUpdateFileInfo);
  PassStatement insert(db, kInsertRow);
  PassStatement remove(db, "DELETE FROM scripts WHERE id = ?1");
  bool wrote = false;

  std::vector<ScriptRecord> file_rows;
  if (listed) {
    VQ_TRY(*listed, select_listed_rows(db));
  } else {
    VQ_TRY(file_rows, select_file_rows(db));
  }
  const std::vector<ScriptRecord>& rows = listed ? *listed : file_rows;
  // One map of folded names serves the whole pass. Of rows whose names fold alike, the one later in
  // the listing order keeps the name; the others take no part, but their spellings still count as
  // indexed.
  std::unordered_map<std::string, NameSlot> by_name;
  by_name.reserve(std::max(rows.size(), entries.size()));
  std::unordered_set<std::string_view> shadowed;
  for (const auto& row : rows) {
    if (!row.file) continue;
    auto [it, fresh] = by_name.try_emplace(fold_case(*row.file));
    if (!fresh) shadowed.insert(*it->second.row->file);
    it->second.row = &row;
  }
  auto indexed = [&shadowed](const NameSlot& slot, const std::string& name) {
    return (slot.row && *slot.row->file == name) || shadowed.contains(name);
  };
  // The index names files without regard to case, so one spelling of each name is kept: the one a
  // row already names, else the first in directory order. A newcomer never takes over a row.
  std::vector<NameSlot*> kept;
  kept.reserve(entries.size());
  for (const auto& entry : entries) {
    NameSlot& slot = by_name[fold_case(entry.name)];
    if (!slot.entry) {
      slot.entry = &entry;
      kept.push_back(&slot);
      continue;
    }
    const FolderEntry* skipped = &entry;
    if (!indexed(slot, slot.entry->name) && indexed(slot, entry.name)) std::swap(slot.entry, skipped);
    diag::log("documents", "{}: skipped, another file has the same name in other letter case", skipped->name);
  }

  // Changed files first, then new ones, each in folder order; the reads run ahead of the writes.
  std::vector<std::pair<const FolderEntry*, int64_t>> changed;
  std::vector<const FolderEntry*> fresh;
  for (NameSlot* slot : kept) {
    const FolderEntry& entry = *slot->entry;
    if (!slot->row) {
      fresh.push_back(&entry);
      continue;
    }
    const ScriptRecord& row = *slot->row;
    slot->claimed = true;
    bool unchanged =
        entry.size && entry.mtime_ms && row.file_size == entry.size && row.file_mtime == entry.mtime_ms;
    if (!unchanged) changed.emplace_back(&entry, row.id);
  }
  std::vector<std::string> to_read;
  to_read.reserve(changed.size() + fresh.size());
  for (const auto& [entry, id] : changed) to_read.push_back(entry->name);
  for (const FolderEntry* entry : fresh) to_read.push_back(entry->name);
  // A search's reads also fold every body for the search cache (the body where it fits, else its
  // filter), so the search reads no file it just read; the readers fold in parallel, the caller
  // keeps what they folded in order. A listing only reads: it answers first, and hands the bodies
  // (those that fit; the others are read again) to the preparation when it is done.
  struct Read {
    Result<ScriptDocument> doc;
    std::optional<ScriptSearchCache::Folded> folded;
  };
  ScriptSearchCache& cache = store.search;
  cache.use_folder(folder);
  const bool fold = for_search && for_search->fold;
  const bool hand_on = for_search && !for_search->fold;
  size_t room = for_search ? cache.body_room(to_read.size()) : 0;
  BodyRoom fold_room(fold ? room : 0);
  ReadAhead<Read> reads(to_read.size(), [&folder, &to_read, &fold_room, fold](size_t i) {
    Read read{read_script_document(folder, to_read[i]), std::nullopt};
    if (fold && read.doc)
      read.folded = ScriptSearchCache::fold(to_read[i], lower_unicode(read.doc->body), fold_room);
    return read;
  });
  if (hand_on) for_search->unfolded.reserve(to_read.size());
  // What a search may answer for the file just read; a file that cannot be read is an empty body.
  auto keep_for_search = [&](const std::string& name, Read& read) {
    if (!read.doc) {
      cache.forget(name);
      return;
    }
    ScriptDocument& doc = *read.doc;
    if (read.folded) {
      cache.keep(name, doc.file_version, std::move(*read.folded));
    } else if (hand_on) {
      ScriptSearchCache::Unfolded file{name, doc.file_version, std::nullopt};
      const size_t bytes = ScriptSearchCache::entry_bytes(name, doc.body.size());
      if (bytes <= room) {
        room -= bytes;
        file.body = std::move(doc.body);
      }
      for_search->unfolded.push_back(std::move(file));
    }
  };

  for (const auto& [entry, row_id] : changed) {
    Read read = *reads.next();
    keep_for_search(entry->name, read);
    auto& doc = read.doc;
    if (!doc) continue;
    VQ_TRY(Statement * stmt, update.get());
    wrote = true;
    VQ_TRY_VOID(run_update_file_info(*stmt, row_id, entry->name, *doc));
  }

  // The rows a new file may belong to by its front-matter id: only a row no file took, and only
  // when that id names one such row.
  struct Owners {
    size_t rows = 0;
    NameSlot* slot = nullptr;
  };
  std::unordered_map<std::string_view, Owners> by_doc_id;
  std::optional<int64_t> id_floor;  // read at the first new row; nothing raises it during the pass
  if (!fresh.empty()) {
    for (auto& [name, slot] : by_name) {
      if (!slot.row || slot.claimed || !slot.row->doc_id) continue;
      Owners& owners = by_doc_id[*slot.row->doc_id];
      ++owners.rows;
      owners.slot = &slot;
    }
  }
  for (const FolderEntry* entry : fresh) {
    Read read = *reads.next();
    keep_for_search(entry->name, read);
    auto& doc = read.doc;
    if (!doc) continue;
    const std::optional<std::string>* id = doc->front_matter ? &doc->front_matter->id : nullptr;
    NameSlot* owner = nullptr;
    if (id && id->has_value()) {
      auto found = by_doc_id.find(**id);
      if (found != by_doc_id.end() && found->second.rows == 1) owner = found->second.slot;
    }
    wrote = true;
    if (owner) {
      const ScriptRecord& row = *owner->row;
      cache.forget(*row.file);
      by_doc_id.erase(*row.doc_id);
      owner->claimed = true;
      VQ_TRY(Statement * stmt, update.get());
      VQ_TRY_VOID(run_update_file_info(*stmt, row.id, entry->name, *doc));
    } else {
      if (!id_floor) {
        VQ_TRY(int64_t floor, new_script_id_floor(store));
        id_floor = floor;
      }
      VQ_TRY(Statement * stmt, insert.get());
      VQ_TRY(int64_t inserted, run_insert_row(db, *stmt, entry->name, *doc, *id_floor));
      (void)inserted;
    }
  }

  for (const auto& [name, slot] : by_name) {
    if (!slot.row || slot.claimed) continue;
    cache.forget(*slot.row->file);
    VQ_TRY(Statement * del, remove.get());
    wrote = true;
    del->bind(1, slot.row->id);
    VQ_TRY_VOID(del->run());
  }
  return wrote;
}

}  // namespace

Result<void> sync_documents(LibraryStore& store) {
  VQ_TRY_VOID(reconcile_documents(store, nullptr, nullptr));
  return ok();
}

Result<std::vector<ScriptSummary>> list_scripts(LibraryStore& store, std::string_view query) {
  if (count_chars(query) > kSearchMaxChars) return unexpected(ErrorCode::kInvalidInput, "search too long");
  std::string search = lower_unicode(text::trim(query));
  std::vector<ScriptRecord> rows;
  bool rows_current = false;
  ForSearch for_search;
  for_search.fold = !search.empty();
  if (store.documents_dir) {
    VQ_TRY(bool changed, reconcile_documents(store, &rows, &for_search));
    rows_current = !changed;
  }
  if (!rows_current) {
    VQ_TRY(rows, select_listed_rows(store.conn()));
  }
  // A row is listed when its title holds the search; else a file's body is asked of the search
  // cache, and the bodies it cannot answer for are read ahead on a few threads, in row order.
  std::vector<char> title_holds(rows.size(), 1);
  if (!search.empty()) {
    for (size_t i = 0; i < rows.size(); ++i)
      title_holds[i] = lower_unicode(rows[i].title).find(search) != std::string::npos;
  }
  // The version of a file the folder shows now: what the cache must hold of it to answer.
  auto key_of = [&for_search](const ScriptRecord& row) -> std::optional<ScriptSearchCache::Key> {
    auto it = for_search.stamps.find(*row.file);
    if (it == for_search.stamps.end()) return std::nullopt;
    return it->second;
  };
  std::vector<std::optional<bool>> known(rows.size());
  struct ToRead {
    const std::string* name;
    std::optional<ScriptSearchCache::Key> key;
  };
  std::vector<ToRead> to_read;
  if (!search.empty() && store.documents_dir) {
    store.search.use_folder(*store.documents_dir);
    std::vector<std::optional<ScriptSearchCache::Key>> keys(rows.size());
    std::vector<size_t> bodied;  // the file rows whose body is searched, in row order
    std::vector<ScriptSearchCache::Ask> asks;
    std::vector<size_t> asked;  // the row of each ask
    for (size_t i = 0; i < rows.size(); ++i) {
      const ScriptRecord& row = rows[i];
      if (!row.file || title_holds[i]) continue;
      bodied.push_back(i);
      keys[i] = key_of(row);
      if (!keys[i]) continue;
      asks.push_back({&*row.file, &*keys[i]});
      asked.push_back(i);
    }
    auto answers = store.search.cached_all(asks, search);
    for (size_t k = 0; k < asked.size(); ++k) known[asked[k]] = answers[k];
    for (size_t i : bodied) {
      if (!known[i]) to_read.push_back({&*rows[i].file, std::move(keys[i])});
    }
  }
  // A body read for a search, refused as the index refuses it, and folded; a file that cannot be
  // read holds nothing, as an empty body. It is kept only when it is the version the folder showed
  // this listing: a file changed since does not get it.
  struct Folded {
    ScriptSearchCache::Folded folded;
    std::optional<ScriptSearchCache::Key> key;  // none when the file is not the one recorded
    bool found = false;
  };
  using FoldedBody = std::optional<Folded>;
  // Nothing is read without a folder: to_read is empty then.
  const fs::path* folder = store.documents_dir ? &*store.documents_dir : nullptr;
  BodyRoom room(store.search.body_room(to_read.size()));
  ReadAhead<FoldedBody> bodies(to_read.size(), [folder, &to_read, &room, &search](size_t i) -> FoldedBody {
    auto path = document_file_path(*folder, *to_read[i].name);
    if (!path) return std::nullopt;
    DocumentText read = read_document_text(*path);
    if (read.status != DocumentReadStatus::kOk || read.mtime_ms < 0) return std::nullopt;
    Document parsed = read_front_matter_in_place(std::move(read.text));
    if (parsed.body.size() > kScriptBodyMaxBytes) return std::nullopt;
    Folded out;
    const auto& key = to_read[i].key;
    if (key && *key == read.stamp) out.key = key;
    std::string lowered = lower_unicode(parsed.body);
    out.found = text_holds(lowered, search);
    if (out.key) out.folded = ScriptSearchCache::fold(*to_read[i].name, std::move(lowered), room);
    return out;
  });
  std::vector<ScriptSummary> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ScriptRecord& row = rows[i];
    int64_t words =
        row.file ? std::max<int64_t>(row.words, 0) : static_cast<int64_t>(count_script_words(row.body));
    if (!title_holds[i]) {
      bool found = false;
      if (!row.file) {
        found = lower_unicode(row.body).find(search) != std::string::npos;
      } else if (known[i]) {
        found = *known[i];
      } else if (store.documents_dir) {
        FoldedBody body = *bodies.next();
        if (!body) {
          store.search.forget(*row.file);
        } else {
          found = body->found;
          if (body->key) {
            store.search.keep(*row.file, std::move(*body->key), std::move(body->folded));
          } else {
            store.search.forget(*row.file);
          }
        }
      }
      if (!found) continue;
    }
    out.push_back({row.id, std::move(row.title), row.updated_at, words});
  }
  // A listing answers first; what it read is folded for searches afterwards.
  if (search.empty() && store.documents_dir) store.search.prepare(std::move(for_search.unfolded));
  if (!search.empty() && store.documents_dir) {
    std::unordered_set<std::string> names;
    for (const auto& row : rows) {
      if (row.file) names.insert(*row.file);
    }
    store.search.keep_only(names);
  }
  return out;
}

}  // namespace vq::app
