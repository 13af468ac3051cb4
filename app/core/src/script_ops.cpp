#include "vq/app_core/script_ops.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "vq/app_core/sql.h"
#include "vq/base/atomic_write.h"
#include "vq/core/documents_text.h"
#include "vq/core/encoding.h"
#include "vq/core/files.h"
#include "vq/core/text_rules.h"
#include "vq/desktop/product.h"

namespace vq::app {
namespace fs = std::filesystem;
namespace {

Result<fs::path> documents_folder(const LibraryStore& store) {
  std::error_code ec;
  if (!store.documents_dir || !fs::is_directory(*store.documents_dir, ec))
    return store_error(kDocumentsUnavailable);
  return *store.documents_dir;
}

Result<void> write_document(const fs::path& path, std::string_view text) {
  if (!write_file_atomic(path, text)) return store_error(kDocumentsUnavailable);
  return ok();
}

// The file a checked write may replace, as its caller read it: its bytes, or none for no file.
struct SeenFile {
  std::optional<std::string> text;
};

bool still_holds(const fs::path& path, const SeenFile& seen) {
  DocumentText now = read_document_text(path);
  if (!seen.text) return now.status == DocumentReadStatus::kNotFound;
  return now.status == DocumentReadStatus::kOk && now.text == *seen.text;
}

// Puts `text` at `path` only while the file there is still the one seen. The text is written and
// flushed beside the file, the file checked again and the two exchanged, so what comes out is
// exactly what was replaced: when another program wrote between the check and the exchange, its
// text goes back. Without a seen file: no file may appear meanwhile. "changed_outside" leaves the
// other program's text in place.
Result<void> replace_seen_document(const LibraryStore& store, const fs::path& path, const SeenFile& seen,
                                   std::string_view text) {
  auto temp = write_saving_sibling(path, text);
  if (!temp) return store_error(kDocumentsUnavailable);
  auto discard = [&](std::string_view failure) -> Result<void> {
    ::unlink(temp->c_str());
    return store_error(failure);
  };
  store.reached(StoreStep::kSaveWritten);
  if (!still_holds(path, seen)) return discard(kChangedOutside);
  store.reached(StoreStep::kSaveChecked);
  if (!seen.text) {
    int rc = rename_noreplace(*temp, path);
    if (rc != 0) return discard(rc == EEXIST ? kChangedOutside : kDocumentsUnavailable);
  } else if (::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    store.reached(StoreStep::kSaveReplaced);
    if (!still_holds(*temp, seen)) {
      // What came out is another program's: it goes back, and what took its place meanwhile comes out.
      if (::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        DocumentText back = read_document_text(*temp);
        if (back.status == DocumentReadStatus::kOk && back.text == text) return discard(kChangedOutside);
      }
      // Another program's text that is not at its place: it stays beside, under a free name.
      (void)rename_to_unique_name(*temp, path.parent_path(), file_stem(path.filename().native()),
                                  std::nullopt);
      return store_error(kChangedOutside);
    }
    ::unlink(temp->c_str());
  } else if (errno == ENOENT) {
    return discard(kChangedOutside);
  } else if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the exchange: the check just made is the last.
    if (::rename(temp->c_str(), path.c_str()) != 0) return discard(kDocumentsUnavailable);
  } else {
    return discard(kDocumentsUnavailable);
  }
  sync_parent_folder(path);
  return ok();
}

// Writes a script's file: over anything without a seen file, else only over the file seen.
Result<void> write_script_file(const LibraryStore& store, const fs::path& path,
                               const std::optional<SeenFile>& seen, std::string_view text) {
  if (!seen) return write_document(path, text);
  return replace_seen_document(store, path, *seen, text);
}

// The document as the caller wrote it; "changed_outside" when the file holds anything else by now.
Result<ScriptDocument> read_written_document(const LibraryStore& store, const fs::path& folder,
                                             std::string_view name, std::string_view text) {
  store.reached(StoreStep::kSaveReadBack);
  auto doc = read_script_document(folder, name);
  if (!doc) {
    if (doc.error().message == kScriptNotFound || doc.error().message == kFileUnreadable)
      return store_error(kChangedOutside);
    return std::move(doc).error();
  }
  if (doc->stamp != sha256_hex(text)) return store_error(kChangedOutside);
  return doc;
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<void> clear_database_body(sqlite3* db, int64_t id) {
  VQ_TRY(Statement stmt,
         Statement::prepare(db, "UPDATE scripts SET body = '', recognition_lang = NULL WHERE id = ?1"));
  stmt.bind(1, id);
  return stmt.run();
}

bool same_document_text(const fs::path& a, const fs::path& b) {
  DocumentText first = read_document_text(a);
  if (first.status != DocumentReadStatus::kOk) return false;
  DocumentText second = read_document_text(b);
  return second.status == DocumentReadStatus::kOk && second.text == first.text;
}

// Copies `from` to `to` (atomically), reads the copy back and removes `from` only when both agree.
bool copy_verified(const fs::path& from, const fs::path& to) {
  DocumentText source = read_document_text(from);
  if (source.status != DocumentReadStatus::kOk) return false;
  if (!write_file_atomic(to, source.text)) return false;
  DocumentText copy = read_document_text(to);
  if (copy.status != DocumentReadStatus::kOk || copy.text != source.text) {
    ::unlink(to.c_str());
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

struct MovedFile {
  int64_t id;
  fs::path from;
  fs::path to;
  std::string new_name;
};

// Moves a file to exactly `to`, never replacing one: by a rename, else by a copy read back.
bool move_file_to(const fs::path& from, const fs::path& to) {
  int rc = rename_noreplace(from, to);
  if (rc == 0) return true;
  if (rc == EEXIST || path_exists(to)) return false;
  return copy_verified(from, to);
}

// Where a file the move record names ends up in `folder`: the file at `from` goes to its recorded
// name; one that went before the kill stays; a whole copy replaces its source. When another file
// took the recorded name since, the next free one is used. None: the file cannot be moved.
std::optional<std::string> settle_recorded_file(const fs::path& from, const fs::path& folder,
                                                const std::string& to_name) {
  const fs::path to = folder / to_name;
  const bool there = path_exists(to);
  if (!path_exists(from)) return there ? std::optional(to_name) : std::nullopt;
  if (there && same_document_text(from, to)) {
    ::unlink(from.c_str());
    return to_name;
  }
  if (!there && move_file_to(from, to)) return to_name;
  auto renamed = rename_to_unique_name(from, folder, file_stem(to_name), std::nullopt);
  if (renamed) return std::move(renamed).value();
  return std::nullopt;
}

Result<void> repoint_rows(sqlite3* db, const std::vector<int64_t>& left,
                          const std::vector<MovedFile>& moved) {
  VQ_TRY_VOID(exec_batch(db, "BEGIN"));
  auto body = [&]() -> Result<void> {
    for (int64_t id : left) {
      VQ_TRY(Statement del, Statement::prepare(db, "DELETE FROM scripts WHERE id = ?1"));
      del.bind(1, id);
      VQ_TRY_VOID(del.run());
    }
    // Placeholders first, so the unique file-name index holds after every statement even when
    // moved names swap.
    for (const auto& m : moved) {
      VQ_TRY(Statement hold,
             Statement::prepare(db, "UPDATE scripts SET file = '<moving ' || id || '>' WHERE id = ?1"));
      hold.bind(1, m.id);
      VQ_TRY_VOID(hold.run());
    }
    for (const auto& m : moved) {
      VQ_TRY(Statement set, Statement::prepare(db, "UPDATE scripts SET file = ?1 WHERE id = ?2"));
      set.bind(1, std::string_view(m.new_name)).bind(2, m.id);
      VQ_TRY_VOID(set.run());
    }
    return exec_batch(db, "COMMIT");
  };
  auto done = body();
  if (!done) {
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return database_error_text(done.error()) == done.error().message ? std::move(done).error()
                                                                     : database_error_other();
  }
  return ok();
}

}  // namespace

Result<std::optional<std::string>> parse_stored_lang(const std::optional<std::string>& stored) {
  if (!stored) return std::optional<std::string>();
  if (*stored == "es" || *stored == "en") return stored;
  return store_error(kStoredScriptInvalid);
}

bool version_changed(std::string_view bytes, std::string_view base) { return sha256_hex(bytes) != base; }

Result<LoadedScript> load_script(LibraryStore& store, int64_t id) {
  VQ_TRY(ScriptRecord row, select_script_row(store.conn(), id));
  if (!row.file) {
    VQ_TRY(auto lang, parse_stored_lang(row.recognition_lang));
    return LoadedScript{row.id, row.title, row.body, std::string(kTableVersion), row.updated_at, lang};
  }
  VQ_TRY(fs::path folder, documents_folder(store));
  VQ_TRY(ScriptDocument doc, read_script_document(folder, *row.file));
  if (row.stamp != doc.stamp) VQ_TRY_VOID(update_script_file_info(store.conn(), row.id, *row.file, doc));
  return LoadedScript{row.id, doc.title, doc.body, doc.stamp, doc.updated_at, doc.lang};
}

Result<int64_t> create_script(LibraryStore& store, std::string_view title, std::string_view body,
                              const std::optional<std::string>& lang) {
  VQ_TRY(std::string valid, validate_title(title));
  if (body.size() > kScriptBodyMaxBytes) return store_error(kScriptTooLarge);
  VQ_TRY(fs::path folder, documents_folder(store));
  int64_t now = store.now();
  VQ_TRY(std::string doc_id, new_document_id());
  FrontMatter fm;
  fm.id = doc_id;
  fm.app = std::string(velmora_desktop::product().app_key);
  fm.type = "script";
  fm.title = valid;
  if (lang == "es" || lang == "en") fm.lang = lang;
  fm.created = now;
  fm.updated = now;
  VQ_TRY(std::string name, unique_document_path(folder, safe_file_name(valid), std::nullopt));
  VQ_TRY_VOID(write_document(folder / name, write_front_matter(fm, body)));
  auto indexed = [&]() -> Result<int64_t> {
    VQ_TRY(ScriptDocument doc, read_script_document(folder, name));
    return insert_script_row(store, name, doc);
  }();
  // A file without its row would be indexed by the next listing under whatever row it matches
  // (another letter case of its name): the new file goes with the failed insert.
  if (!indexed) {
    std::error_code ignored;
    fs::remove(folder / name, ignored);
  }
  return indexed;
}

Result<SaveResult> save_script_file(Library& library, int64_t id, std::string_view title,
                                    std::string_view body, const std::optional<std::string>& base) {
  if (base && base->size() > kVersionMaxBytes)
    return unexpected(ErrorCode::kInvalidInput, std::string(kInvalidVersion));
  VQ_TRY(std::string user, library.current_user());
  auto saved = library.store().with([&](LibraryStore& store) -> Result<SaveResult> {
    VQ_TRY(std::string valid, validate_title(title));
    if (body.size() > kScriptBodyMaxBytes) return store_error(kScriptTooLarge);
    VQ_TRY(ScriptRecord row, select_script_row(store.conn(), id));
    VQ_TRY(fs::path folder, documents_folder(store));

    FrontMatter fm;
    // With a base the write replaces only the file the base was checked on.
    std::optional<SeenFile> seen;
    if (base) seen.emplace();
    if (!row.file) {
      VQ_TRY(auto lang, parse_stored_lang(row.recognition_lang));
      fm.lang = lang;
      fm.created = row.created_at;
    } else {
      auto path = document_file_path(folder, *row.file);
      if (!path) return store_error(kScriptNotFound);
      store.reached(StoreStep::kSaveRead);
      DocumentText current = read_document_text(*path);
      switch (current.status) {
        case DocumentReadStatus::kNotFound:
          break;
        case DocumentReadStatus::kRefused:
          return store_error(kFileUnreadable);
        case DocumentReadStatus::kUnreadable:
          return store_error(kDocumentsUnavailable);
        case DocumentReadStatus::kOk: {
          if (base && version_changed(current.text, *base)) return store_error(kChangedOutside);
          Document parsed = read_front_matter(current.text);
          if (parsed.front_matter) fm = std::move(*parsed.front_matter);
          if (seen) seen->text = std::move(current.text);
          break;
        }
      }
    }
    int64_t now = store.now();
    if (!fm.id) {
      if (row.doc_id) {
        fm.id = row.doc_id;
      } else {
        VQ_TRY(std::string doc_id, new_document_id());
        fm.id = doc_id;
      }
    }
    if (!fm.app) fm.app = std::string(velmora_desktop::product().app_key);
    if (!fm.type) fm.type = "script";
    if (!fm.created) fm.created = now;
    fm.title = valid;
    fm.updated = now;

    std::string stem = safe_file_name(valid);
    std::optional<std::string_view> own;
    if (row.file) own = *row.file;
    VQ_TRY(std::string name, unique_document_path(folder, stem, own));
    std::string text = write_front_matter(fm, body);
    std::string final_name = name;
    if (!row.file) {
      VQ_TRY_VOID(write_script_file(store, folder / name, seen, text));
    } else if (name == *row.file) {
      VQ_TRY_VOID(write_script_file(store, folder / name, seen, text));
    } else {
      VQ_TRY_VOID(write_script_file(store, folder / *row.file, seen, text));
      // The file takes the new name only while it holds this save's text.
      if (auto held = read_written_document(store, folder, *row.file, text); !held)
        return std::move(held).error();
      auto renamed = rename_to_unique_name(folder / *row.file, folder, stem, own);
      final_name = renamed ? std::move(renamed).value() : *row.file;
    }
    auto doc = read_written_document(store, folder, final_name, text);
    if (!doc) {
      // Changed right after the write: the row follows a renamed file, the next load its text.
      if (row.file && final_name != *row.file) {
        if (auto there = read_script_document(folder, final_name))
          (void)update_script_file_info(store.conn(), row.id, final_name, *there);
      }
      return std::move(doc).error();
    }
    VQ_TRY_VOID(update_script_file_info(store.conn(), row.id, final_name, *doc));
    if (!row.file) VQ_TRY_VOID(clear_database_body(store.conn(), row.id));
    return SaveResult{doc->updated_at, doc->stamp};
  });
  if (!saved) return std::move(saved).error();
  return std::move(saved).value();
}

Result<void> delete_script(LibraryStore& store, int64_t id) {
  VQ_TRY(ScriptRecord row, select_script_row(store.conn(), id));
  if (row.file) {
    VQ_TRY(fs::path folder, documents_folder(store));
    auto path = document_file_path(folder, *row.file);
    if (!path) return store_error(kScriptNotFound);
    if (path_exists(*path)) {
      // Never unlinked: a file the trash cannot take keeps its row too.
      if (!path->is_absolute() || store.trash == nullptr) return store_error(kDocumentsUnavailable);
      if (!store.trash->trash(*path) || path_exists(*path)) return store_error(kDocumentsUnavailable);
    }
  }
  VQ_TRY(Statement del, Statement::prepare(store.conn(), "DELETE FROM scripts WHERE id = ?1"));
  del.bind(1, id);
  return del.run();
}

Result<int64_t> duplicate_script(LibraryStore& store, int64_t id, std::string_view prefix) {
  VQ_TRY(LoadedScript script, load_script(store, id));
  std::string candidate = fmt::format("{} {}", text::trim(prefix), script.title);
  auto valid = validate_title(candidate);
  std::string title = valid ? std::move(valid).value() : script.title;
  return create_script(store, title, script.body, script.lang);
}

Result<std::string> set_script_lang(LibraryStore& store, int64_t id, const std::optional<std::string>& lang,
                                    const std::optional<std::string>& base) {
  VQ_TRY(ScriptRecord row, select_script_row(store.conn(), id));
  if (!row.file) {
    VQ_TRY(Statement stmt,
           Statement::prepare(store.conn(), "UPDATE scripts SET recognition_lang = ?1 WHERE id = ?2"));
    stmt.bind(1, lang).bind(2, id);
    VQ_TRY_VOID(stmt.run());
    return std::string(kTableVersion);
  }
  VQ_TRY(fs::path folder, documents_folder(store));
  auto path = document_file_path(folder, *row.file);
  if (!path) return store_error(kScriptNotFound);
  store.reached(StoreStep::kSaveRead);
  DocumentText current = read_document_text(*path);
  VQ_TRY_VOID(document_read_result(current.status));
  if (base && version_changed(current.text, *base)) return store_error(kChangedOutside);
  Document parsed = read_front_matter(current.text);
  FrontMatter fm;
  if (parsed.front_matter) {
    fm = std::move(*parsed.front_matter);
  } else {
    fm.title = document_title(std::nullopt, *row.file);
  }
  fm.lang = lang;
  const std::string text = write_front_matter(fm, parsed.body);
  std::optional<SeenFile> seen;
  if (base) seen = SeenFile{std::move(current.text)};
  VQ_TRY_VOID(write_script_file(store, *path, seen, text));
  VQ_TRY(ScriptDocument doc, read_written_document(store, folder, *row.file, text));
  VQ_TRY_VOID(update_script_file_info(store.conn(), row.id, *row.file, doc));
  return doc.stamp;
}

namespace {

enum class MoveKind { kNew, kResumed };

Result<MoveResult> move_documents_as(LibraryStore& store, const fs::path& new_folder, MoveKind kind,
                                     const MovePlanRecorder& record,
                                     const std::optional<std::vector<DocumentsMoveFile>>& recorded) {
  std::error_code ec;
  fs::create_directories(new_folder, ec);
  if (ec || !fs::is_directory(new_folder, ec)) return store_error(kDocumentsUnavailable);
  if (!store.documents_dir) return store_error(kDocumentsUnavailable);
  const fs::path old_folder = *store.documents_dir;

  MoveResult result;
  std::error_code ec_old, ec_new;
  fs::path old_real = fs::canonical(old_folder, ec_old);
  fs::path new_real = fs::canonical(new_folder, ec_new);
  bool same = (!ec_old && !ec_new && old_real == new_real) || (ec_old && ec_new);
  if (!same) {
    VQ_TRY(auto rows, select_scripts(store.conn(), "WHERE file IS NOT NULL"));
    std::vector<int64_t> left;
    std::vector<MovedFile> moved;
    // Every name is chosen before the first file moves, so the record can say where each goes.
    std::vector<DocumentsMoveFile> plan;
    std::unordered_set<std::string> taken;
    std::unordered_map<int64_t, const DocumentsMoveFile*> recorded_by_id;
    if (recorded) {
      for (const auto& f : *recorded) {
        recorded_by_id.emplace(f.id, &f);
        taken.insert(fold_case(f.to));
      }
    }
    for (const auto& row : rows) {
      auto source = document_file_path(old_folder, *row.file);
      if (auto it = recorded_by_id.find(row.id); it != recorded_by_id.end()) {
        // The record, not the row, says where this file is: the row may still name its old name.
        const DocumentsMoveFile& f = *it->second;
        auto from = document_file_path(old_folder, f.from);
        auto to = document_file_path(new_folder, f.to);
        auto name = from && to ? settle_recorded_file(*from, new_folder, f.to) : std::nullopt;
        if (name) {
          moved.push_back({row.id, *from, new_folder / *name, *name});
        } else {
          left.push_back(row.id);
        }
        continue;
      }
      if (kind == MoveKind::kResumed && !recorded && source) {
        // A record without its files: the interrupted move took this file already when it is gone,
        // and the new folder's index settles it (a file moved under another name keeps its row by
        // its id).
        if (!path_exists(*source)) continue;
        // A copy that was whole before its source could be removed.
        auto copied = document_file_path(new_folder, *row.file);
        if (copied && same_document_text(*source, *copied)) {
          ::unlink(source->c_str());
          continue;
        }
      }
      auto target = unique_document_path(new_folder, file_stem(*row.file), std::nullopt, &taken);
      if (!source || !target || !path_exists(*source)) {
        left.push_back(row.id);
        continue;
      }
      taken.insert(fold_case(*target));
      plan.push_back({row.id, *row.file, *target});
    }
    if (!plan.empty() && record) VQ_TRY_VOID(record(plan));
    for (const auto& f : plan) {
      const fs::path from = old_folder / f.from;
      const fs::path to = new_folder / f.to;
      if (move_file_to(from, to)) {
        moved.push_back({f.id, from, to, f.to});
        store.reached(StoreStep::kMoveFileMoved);
      } else {
        left.push_back(f.id);
      }
    }
    if (auto repointed = repoint_rows(store.conn(), left, moved); !repointed) {
      // The rows still name the old folder: bring the files back to it.
      for (const auto& m : moved) {
        if (rename_noreplace(m.to, m.from) != 0) copy_verified(m.to, m.from);
      }
      return std::move(repointed).error();
    }
    result.moved = static_cast<int64_t>(moved.size());
    result.left = static_cast<int64_t>(left.size());
  }
  store.documents_dir = new_folder;
  (void)sync_documents(store);
  return result;
}

}  // namespace

Result<MoveResult> move_documents(LibraryStore& store, const fs::path& new_folder,
                                  const MovePlanRecorder& record) {
  return move_documents_as(store, new_folder, MoveKind::kNew, record, std::nullopt);
}

Result<MoveResult> resume_documents_move(LibraryStore& store, const fs::path& new_folder,
                                         const std::optional<std::vector<DocumentsMoveFile>>& recorded) {
  return move_documents_as(store, new_folder, MoveKind::kResumed, {}, recorded);
}

namespace {

// How far a retry looks for the file an interrupted move of its row wrote.
constexpr int kEarlierMoveNames = 100;

bool row_names_file(sqlite3* db, std::string_view name) {
  auto stmt = Statement::prepare(db, "SELECT 1 FROM scripts WHERE file = ?1 COLLATE NOCASE");
  if (!stmt) return true;
  stmt->bind(1, name);
  auto row = stmt->step();
  return !row || *row;
}

// The file a move of this row wrote before a kill kept it from updating the row: one of the row's
// numbered names (the first free one when it was written, names compared folded as they were then)
// that no row names, holding the row's document id in its front matter.
std::optional<std::string> earlier_move_file(sqlite3* db, const fs::path& folder, std::string_view stem,
                                             std::string_view doc_id) {
  const auto names = folder_names_by_folded_name(folder);
  for (int n = 1; n <= kEarlierMoveNames; ++n) {
    auto found = names.find(fold_case(numbered_document_name(stem, n)));
    if (found == names.end()) return std::nullopt;
    const std::string& name = found->second;
    auto doc = read_script_document(folder, name);
    if (doc && doc->front_matter && doc->front_matter->id == doc_id && !row_names_file(db, name)) return name;
  }
  return std::nullopt;
}

}  // namespace

Result<int64_t> move_scripts_to_files(LibraryStore& store, const std::atomic<bool>* stop) {
  VQ_TRY(auto rows, select_scripts(store.conn(), "WHERE file IS NULL"));
  if (rows.empty()) return int64_t{0};
  auto folder = documents_folder(store);
  if (!folder) return int64_t{0};
  int64_t moved = 0;
  for (const auto& row : rows) {
    // A quit ends the move between files; the rest moves at the next start.
    if (stop != nullptr && stop->load()) break;
    auto lang = parse_stored_lang(row.recognition_lang);
    if (!lang) continue;
    const std::string stem = safe_file_name(row.title);
    std::string doc_id;
    std::optional<std::string> name;
    if (row.doc_id && !row.doc_id->empty()) {
      // An earlier start gave the row its id and may have written its file before it was killed.
      doc_id = *row.doc_id;
      name = earlier_move_file(store.conn(), *folder, stem, doc_id);
    } else {
      auto made = new_document_id();
      if (!made) continue;
      doc_id = *made;
      // The id goes into the row before its file is written, so a retry after a kill finds that file.
      auto mark =
          Statement::prepare(store.conn(), "UPDATE scripts SET doc_id = ?1 WHERE id = ?2 AND file IS NULL");
      if (!mark) continue;
      mark->bind(1, std::string_view(doc_id)).bind(2, row.id);
      if (!mark->run() || changes(store.conn()) != 1) continue;
    }
    auto matches = [&](const Result<ScriptDocument>& back) {
      return back && back->body == row.body && back->front_matter && back->front_matter->title == row.title &&
             back->front_matter->id == doc_id && back->lang == *lang;
    };
    Result<ScriptDocument> back = Error("not read");
    bool written_now = false;
    if (name) back = read_script_document(*folder, *name);
    if (!name || !matches(back)) {
      FrontMatter fm;
      fm.id = doc_id;
      fm.app = std::string(velmora_desktop::product().app_key);
      fm.type = "script";
      fm.title = row.title;
      fm.lang = *lang;
      fm.created = row.created_at;
      fm.updated = row.updated_at;
      auto free_name = unique_document_path(*folder, stem, std::nullopt);
      if (!free_name) continue;
      name = *free_name;
      if (!write_file_atomic(*folder / *name, write_front_matter(fm, row.body))) continue;
      written_now = true;
      store.reached(StoreStep::kScriptFileWritten);
      back = read_script_document(*folder, *name);
    }
    fs::path path = *folder / *name;
    if (!matches(back)) {
      if (written_now) ::unlink(path.c_str());
      continue;
    }
    auto stmt = Statement::prepare(
        store.conn(),
        "UPDATE scripts SET file = ?1, doc_id = ?2, stamp = ?3, file_size = ?4,\n"
        "                 file_mtime = ?5, words = ?6, body = '', recognition_lang = NULL\n"
        "             WHERE id = ?7 AND file IS NULL");
    bool updated = false;
    if (stmt) {
      stmt->bind(1, std::string_view(*name))
          .bind(2, std::string_view(doc_id))
          .bind(3, std::string_view(back->stamp))
          .bind(4, back->file_size)
          // The move records whole seconds; the index, which keeps milliseconds, reads the file
          // once more on its next listing.
          .bind(5, back->file_mtime / 1000)
          .bind(6, back->words)
          .bind(7, row.id);
      updated = stmt->run() && changes(store.conn()) == 1;
    }
    if (!updated) {
      ::unlink(path.c_str());
      continue;
    }
    ++moved;
  }
  return moved;
}

}  // namespace vq::app
