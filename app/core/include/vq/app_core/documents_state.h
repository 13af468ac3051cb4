#pragma once
// DocumentsState: which folder holds the script documents. The user's choice is kept in
// "documents.json" in the data folder ({"dir": path or null, "notice": 0 or 1}); a choice that lies
// inside one of the program's own folders is ignored in favour of the default folder. Settings are
// saved before they change in memory. Any thread; the settings lock is held only to copy or to
// save and replace them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vq/base/result.h"
#include "vq/core/guarded.h"

namespace vq::app {

inline constexpr std::string_view kSettingsNotSaved = "settings not saved";
inline constexpr std::string_view kFolderNotAllowed = "folder_not_allowed";
inline constexpr std::string_view kDocumentsSettingsFile = "documents.json";
// The documents folder move in progress, beside the settings: written before the first file moves,
// removed once the move is done or undone, so the next start finishes one that a kill interrupted.
inline constexpr std::string_view kDocumentsMoveFile = "documents-move.json";

// Where a move takes one script's file: its name in the folder it leaves and in the one it goes to.
struct DocumentsMoveFile {
  int64_t id = 0;  // the script's row
  std::string from;
  std::string to;
  bool operator==(const DocumentsMoveFile&) const = default;
};

struct DocumentsMove {
  std::filesystem::path from;                         // the folder the scripts leave
  std::filesystem::path to;                           // the folder they go to
  std::optional<std::filesystem::path> previous_dir;  // the setting before the move
  // Where each file goes, recorded before the first one moves; none until then, and in the
  // records of older versions.
  std::optional<std::vector<DocumentsMoveFile>> files;
  bool operator==(const DocumentsMove&) const = default;
};

struct DocumentsSettings {
  std::optional<std::filesystem::path> dir;
  uint32_t notice = 0;
  bool operator==(const DocumentsSettings&) const = default;
};

// Any unreadable, malformed or missing file gives the defaults, silently.
DocumentsSettings read_documents_settings(const std::filesystem::path& settings_path);
// {"dir":...,"notice":N}, written atomically with mode 0600.
Result<void> save_documents_settings(const DocumentsSettings& settings,
                                     const std::filesystem::path& settings_path);

// Lower-cased components, split at "/" and "\", without empty and "." pieces.
std::vector<std::string> path_components(const std::filesystem::path& path);
// Absolute, without "..", and (after resolving links) not inside any of `roots` nor one of them.
bool folder_allowed(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);
// "OneDrive", "Dropbox", "Google Drive", "iCloud", "Box" or none.
std::optional<std::string> detect_sync_provider(const std::filesystem::path& folder);

// $HOME/Velmora/Quilex.
std::filesystem::path default_documents_dir(const std::filesystem::path& home);
// The folders a documents folder may not lie in, in this order: the application's folder in the
// data home (holding the data and models folders), the configuration and data folders named after
// the identifier (older data), and the program's own folder when known.
std::vector<std::filesystem::path> documents_not_allowed_roots(
    const std::filesystem::path& data_home, const std::filesystem::path& config_home,
    std::string_view identifier, const std::optional<std::filesystem::path>& exe_dir);

class DocumentsState {
 public:
  // Reads "documents.json" in `data_dir` (defaults when missing or broken).
  static std::unique_ptr<DocumentsState> load(const std::filesystem::path& data_dir,
                                              std::filesystem::path default_dir,
                                              std::vector<std::filesystem::path> not_allowed_roots);

  DocumentsState(std::filesystem::path settings_path, std::filesystem::path default_dir,
                 std::vector<std::filesystem::path> not_allowed_roots, DocumentsSettings settings)
      : settings_path_(std::move(settings_path)),
        default_dir_(std::move(default_dir)),
        not_allowed_roots_(std::move(not_allowed_roots)),
        settings_(std::move(settings)) {}

  const std::filesystem::path& settings_path() const { return settings_path_; }
  const std::filesystem::path& default_dir() const { return default_dir_; }
  const std::vector<std::filesystem::path>& not_allowed_roots() const { return not_allowed_roots_; }

  DocumentsSettings settings();
  // The chosen folder when it is set and allowed, else the default folder. Existence is not checked.
  std::filesystem::path current_documents_dir();
  // Saves settings with the given folder and the current notice, then keeps them;
  // "settings not saved" leaves memory unchanged.
  Result<void> set_documents_dir(std::optional<std::filesystem::path> dir);
  // Same for notice = 1.
  Result<void> mark_notice_seen();

  // The move record (kDocumentsMoveFile): saved atomically, 0600; "settings not saved" on failure.
  Result<void> record_move(const DocumentsMove& move);
  // The recorded move; none when there is none or it cannot be read.
  std::optional<DocumentsMove> recorded_move();
  void clear_move();

 private:
  Result<void> replace(const std::function<void(DocumentsSettings&)>& change);

  const std::filesystem::path settings_path_;
  const std::filesystem::path default_dir_;
  const std::vector<std::filesystem::path> not_allowed_roots_;
  std::mutex mutex_;
  DocumentsSettings settings_;  // guarded by mutex_
};

}  // namespace vq::app
