#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "read_ahead.h"
#include "script_index_internal.h"
#include "vq/base/diag.h"
#include "vq/core/documents_text.h"

namespace vq::app {
namespace fs = std::filesystem;
namespace {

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

}  // namespace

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

Result<void> sync_documents(LibraryStore& store) {
  VQ_TRY_VOID(reconcile_documents(store, nullptr, nullptr));
  return ok();
}

}  // namespace vq::app
