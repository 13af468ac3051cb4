/*
 * Keeps the choice of documents folder in a small JSON file, decides which folders may be used,
 * and keeps the record of a move in progress beside that file. DocumentsState holds the settings
 * in memory behind a mutex and changes them only after the new version is on disk. Reading is
 * forgiving, so a damaged settings file gives the defaults, whereas writing reports its failures.
 * Folder rules and sync detection both compare paths as lists of lower-case components.
 */
#include "vq/app_core/documents_state.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "vq/base/diag.h"
#include "vq/base/json_text.h"
#include "vq/core/documents.h"
#include "vq/core/documents_text.h"
#include "vq/core/files.h"
#include "vq/core/strict_json.h"

namespace vq::app {
namespace fs = std::filesystem;
namespace {

// A folder path and a flag: anything larger is not ours.
constexpr size_t kSettingsMaxBytes = 65'536;
// Two folders and, for every script, its row id and two file names of at most 255 bytes.
constexpr size_t kMoveRecordMaxBytes = 64 * 1024 * 1024;

// Reads two layouts, the array ["/home/a/docs", 1] and the object {"dir": "/home/a/docs",
// "notice": 1}. Missing parts keep their defaults, but one part of the wrong type rejects the
// whole text, so a half-read setting is not returned.
std::optional<DocumentsSettings> parse_settings(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  DocumentsSettings out;
  // Null is valid and leaves dir unset, which is how save_documents_settings writes "no folder
  // chosen".
  auto read_dir = [&](const json::Value& v) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out.dir = fs::path(v.string_value());
    return true;
  };
  auto read_notice = [&](const json::Value& v) {
    auto n = json::read_integer<uint32_t>(v);
    if (!n) return false;
    out.notice = *n;
    return true;
  };
  if (value->is_array()) {
    const auto& items = value->items();
    // Position gives the meaning here, so [] and a lone folder are accepted and a third item is
    // refused.
    if (items.size() > 2) return std::nullopt;
    if (items.size() > 0 && !read_dir(items[0])) return std::nullopt;
    if (items.size() > 1 && !read_notice(items[1])) return std::nullopt;
    return out;
  }
  if (!value->is_object()) return std::nullopt;
  // A repeated key is refused rather than letting the first or last one win; unknown keys are
  // skipped.
  bool seen_dir = false, seen_notice = false;
  for (const auto& [key, member] : value->members()) {
    if (key == "dir") {
      if (seen_dir || !read_dir(member)) return std::nullopt;
      seen_dir = true;
    } else if (key == "notice") {
      if (seen_notice || !read_notice(member)) return std::nullopt;
      seen_notice = true;
    }
  }
  return out;
}

// The path as the rules see it: links resolved when the folder (or its nearest existing parent)
// exists, so a link into a forbidden folder is caught.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical;
}

// Compares whole components, so /data/velmora2 does not count as inside /data/velmora. An empty
// prefix matches nothing; otherwise a root of "/" would forbid every folder.
bool starts_with_components(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (prefix.empty() || prefix.size() > path.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (path[i] != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// Gives the defaults when the file cannot be read, is absent or does not parse. Only the read
// error is logged, and the caller cannot tell these cases apart.
DocumentsSettings read_documents_settings(const fs::path& settings_path) {
  auto text = read_file_bounded(settings_path, kSettingsMaxBytes);
  if (!text) {
    diag::log("documents", "{}: {}", kDocumentsSettingsFile, text.error().message);
    return {};
  }
  if (!*text) return {};
  return parse_settings(**text).value_or(DocumentsSettings{});
}

// Refuses a path that is not UTF-8, because JSON text could not carry it unchanged and the next
// start would look for another folder.
Result<void> save_documents_settings(const DocumentsSettings& settings, const fs::path& settings_path) {
  nlohmann::ordered_json out;
  if (settings.dir) {
    if (!is_valid_utf8(settings.dir->native()))
      return unexpected(ErrorCode::kInvalidInput, "path contains invalid UTF-8 characters");
    out["dir"] = settings.dir->native();
  } else {
    out["dir"] = nullptr;
  }
  out["notice"] = settings.notice;
  return write_file_atomic(settings_path, compact_json(out), 0600);
}

// Splits on both kinds of slash, lowers the case and drops empty and "." pieces: "/Home//A/./Docs"
// gives home, a, docs. The result is for comparing only, as the original path cannot be rebuilt
// from it. ".." is kept so that folder_allowed can refuse it.
std::vector<std::string> path_components(const fs::path& path) {
  std::string text = lower_unicode(path.native());
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes text.size(), where substr still returns an empty piece; the step past the
  // end then stops the loop, also for empty text.
  while (start <= text.size()) {
    size_t end = text.find_first_of("/\\", start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    if (!piece.empty() && piece != ".") out.push_back(std::move(piece));
    start = end + 1;
  }
  return out;
}

// A folder is allowed when it is absolute, has no ".." and lies neither at nor below a root. Case
// is ignored, so a folder differing from a root only in case is refused too.
bool folder_allowed(const fs::path& path, const std::vector<fs::path>& roots) {
  if (!path.is_absolute()) return false;
  // Checked on the path as given, since resolving it would remove the ".." pieces.
  for (const auto& c : path_components(path)) {
    if (c == "..") return false;
  }
  auto components = path_components(resolved(path));
  for (const auto& root : roots) {
    // Both forms are compared. The resolved one catches a link elsewhere that leads into a root,
    // and the literal one below catches a path written under a root whose link leads out of it.
    if (starts_with_components(components, path_components(resolved(root)))) return false;
    if (starts_with_components(path_components(path), path_components(root))) return false;
  }
  return true;
}

// Judges by names alone and contacts no sync client. The environment is asked first, then the
// components from the root down, so the outermost match decides.
std::optional<std::string> detect_sync_provider(const fs::path& folder) {
  auto components = path_components(folder);
  for (const char* name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    const char* value = ::getenv(name);
    // An unset or empty variable says nothing and is skipped.
    if (value != nullptr && *value != '\0' && starts_with_components(components, path_components(value)))
      return "OneDrive";
  }
  for (const auto& c : components) {
    // A prefix match, so "OneDrive - Work" is found as well. "box" further down must match the
    // whole component, or a folder called "boxes" would be taken for the service.
    if (c.starts_with("onedrive")) return "OneDrive";
    if (c.starts_with("dropbox")) return "Dropbox";
    if (c == "my drive" || c == "mi unidad" || c == "googledrive" || c == "google drive")
      return "Google Drive";
    if (c == "iclouddrive" || c == "icloud drive") return "iCloud";
    if (c == "box") return "Box";
  }
  return std::nullopt;
}

fs::path default_documents_dir(const fs::path& home) { return home / "Velmora" / "Quilex"; }

// The program's own data and configuration folders, and the folder of the executable when it is
// known.
std::vector<fs::path> documents_not_allowed_roots(const fs::path& data_home, const fs::path& config_home,
                                                  std::string_view identifier,
                                                  const std::optional<fs::path>& exe_dir) {
  std::vector<fs::path> roots = {data_home / "Velmora", config_home / std::string(identifier),
                                 data_home / std::string(identifier)};
  if (exe_dir) roots.push_back(*exe_dir);
  return roots;
}

std::unique_ptr<DocumentsState> DocumentsState::load(const fs::path& data_dir, fs::path default_dir,
                                                     std::vector<fs::path> not_allowed_roots) {
  fs::path settings_path = data_dir / std::string(kDocumentsSettingsFile);
  DocumentsSettings settings = read_documents_settings(settings_path);
  return std::make_unique<DocumentsState>(std::move(settings_path), std::move(default_dir),
                                          std::move(not_allowed_roots), std::move(settings));
}

DocumentsSettings DocumentsState::settings() {
  std::lock_guard lock(mutex_);
  return settings_;
}

// The stored choice is checked again on every call, because a link may have changed or the file
// been edited since it was saved. A refused choice gives the default folder but stays in the
// settings.
fs::path DocumentsState::current_documents_dir() {
  DocumentsSettings copy = settings();
  if (copy.dir && folder_allowed(*copy.dir, not_allowed_roots_)) return *copy.dir;
  return default_dir_;
}

// Works on a copy and swaps it in after the save, so a failed write leaves memory and disk
// agreeing on the old settings. The lock is held across the write, which keeps two changes from
// overwriting each other; the callback therefore runs with the mutex held.
Result<void> DocumentsState::replace(const std::function<void(DocumentsSettings&)>& change) {
  std::lock_guard lock(mutex_);
  DocumentsSettings next = settings_;
  change(next);
  if (!save_documents_settings(next, settings_path_))
    return unexpected(ErrorCode::kIo, std::string(kSettingsNotSaved));
  settings_ = std::move(next);
  return ok();
}

Result<void> DocumentsState::set_documents_dir(std::optional<fs::path> dir) {
  return replace([&](DocumentsSettings& s) { s.dir = std::move(dir); });
}

Result<void> DocumentsState::mark_notice_seen() {
  return replace([](DocumentsSettings& s) { s.notice = 1; });
}

namespace {

fs::path move_record_path(const fs::path& settings_path) {
  return settings_path.parent_path() / std::string(kDocumentsMoveFile);
}

// All or nothing: one entry without a whole-number id or without text for both names discards the
// list, since a partial one would pass for the complete set of files.
std::optional<std::vector<DocumentsMoveFile>> parse_move_files(const json::Value& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<DocumentsMoveFile> files;
  for (const auto& item : value.items()) {
    if (!item.is_object()) return std::nullopt;
    const json::Value* id = item.find("id");
    const json::Value* from = item.find("from");
    const json::Value* to = item.find("to");
    if (!id || !from || !from->is_string() || !to || !to->is_string()) return std::nullopt;
    auto row = json::read_integer<int64_t>(*id);
    if (!row) return std::nullopt;
    files.push_back({*row, from->string_value(), to->string_value()});
  }
  return files;
}

}  // namespace

// Replaces any earlier record in one atomic write. Paths that are not UTF-8 are refused first, as
// a record with altered paths would point the next start at the wrong folders.
Result<void> DocumentsState::record_move(const DocumentsMove& move) {
  for (const fs::path* p : {&move.from, &move.to}) {
    if (!is_valid_utf8(p->native())) return unexpected(ErrorCode::kIo, std::string(kSettingsNotSaved));
  }
  if (move.previous_dir && !is_valid_utf8(move.previous_dir->native()))
    return unexpected(ErrorCode::kIo, std::string(kSettingsNotSaved));
  nlohmann::ordered_json out{{"from", move.from.native()}, {"to", move.to.native()}, {"previous", nullptr}};
  if (move.previous_dir) out["previous"] = move.previous_dir->native();
  // An absent list leaves "files" out, while an empty one is written as []; recorded_move keeps
  // that difference between "not yet planned" and "nothing to move".
  if (move.files) {
    auto files = nlohmann::ordered_json::array();
    for (const auto& f : *move.files) files.push_back({{"id", f.id}, {"from", f.from}, {"to", f.to}});
    out["files"] = std::move(files);
  }
  if (!write_file_atomic(move_record_path(settings_path_), compact_json(out), 0600))
    return unexpected(ErrorCode::kIo, std::string(kSettingsNotSaved));
  return ok();
}

// Returns nothing when there is no usable record. "previous" must be present even if null, because
// it decides which setting an undo restores.
std::optional<DocumentsMove> DocumentsState::recorded_move() {
  const fs::path path = move_record_path(settings_path_);
  auto text = read_file_bounded(path, kMoveRecordMaxBytes);
  if (!text) {
    diag::log("documents", "{}: {}", kDocumentsMoveFile, text.error().message);
    return std::nullopt;
  }
  if (!*text || !is_valid_utf8(**text)) return std::nullopt;
  auto value = json::parse(**text);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* from = value->find("from");
  const json::Value* to = value->find("to");
  const json::Value* previous = value->find("previous");
  if (!from || !from->is_string() || !to || !to->is_string() || !previous ||
      !(previous->is_null() || previous->is_string()))
    return std::nullopt;
  DocumentsMove move{from->string_value(), to->string_value(), std::nullopt, std::nullopt};
  if (previous->is_string()) move.previous_dir = fs::path(previous->string_value());
  // A list that cannot be read leaves the move to be settled as one of an older version.
  if (const json::Value* files = value->find("files")) move.files = parse_move_files(*files);
  return move;
}

// Having no record to remove counts as success, so this may be called at any time. Another failure
// is only logged, and the record then stays for the next start.
void DocumentsState::clear_move() {
  const fs::path path = move_record_path(settings_path_);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    diag::log("documents", "{}: {}", kDocumentsMoveFile, os_error_text(errno));
}

}  // namespace vq::app
