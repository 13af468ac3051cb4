/*
 * Answers the commands about the documents folder: describe it, choose another, open it, and note
 * that the notice was seen. DocumentsState supplies the setting and the folder in effect, while
 * the library store moves the files when the choice changes. A change goes through a move record
 * on disk, so its steps must keep their order: record, setting, files, record cleared.
 */
#include "vq/app_core/documents_commands.h"

#include "vq/app_core/script_ops.h"
#include "vq/base/json_text.h"
#include "vq/core/documents.h"

namespace vq::app {
namespace fs = std::filesystem;
namespace {

using nlohmann::ordered_json;

constexpr size_t kPickerTitleMaxBytes = 200;

// Compares the text of the paths without touching the disk: /a/./b equals /a/b, but a link and its
// target differ, and so do /a/b and /a/b/.
bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

Error unavailable() { return Error(ErrorCode::kUnavailable, std::string(kDocumentsUnavailable)); }

}  // namespace

ordered_json documents_info_json(DocumentsState& state) {
  fs::path folder = state.current_documents_dir();
  auto sync = detect_sync_provider(folder);
  // Paths that are not UTF-8 are shown with replacement characters instead of failing the answer.
  std::string dir = compact_json(ordered_json(folder.native()));
  return ordered_json{{"dir", ordered_json::parse(dir)},
                      {"isDefault", same_path(folder, state.default_dir())},
                      {"sync", sync ? ordered_json(*sync) : ordered_json()},
                      {"noticeSeen", state.settings().notice != 0}};
}

CommandResult documents_info(DocumentsState& state, const CommandArgs&) { return documents_info_json(state); }

CommandResult documents_choose(DocumentsState& state, Library& library, platform::FolderPicker& picker,
                               const CommandArgs& args, void* parent_window) {
  VQ_TRY(std::string title, args.required("title", json::read_string));
  if (title.size() > kPickerTitleMaxBytes) return unexpected(ErrorCode::kInvalidInput, "title too long");
  VQ_TRY(auto picked, picker.pick_folder(title, state.current_documents_dir(), parent_window));
  // No pick is answered with null and changes nothing.
  if (!picked) return ordered_json();
  if (picked->empty() || !folder_allowed(*picked, state.not_allowed_roots()))
    return unexpected(ErrorCode::kInvalidInput, std::string(kFolderNotAllowed));

  // The raw setting, not the folder in effect: empty means no folder was chosen, and an undo has
  // to restore exactly that.
  std::optional<fs::path> previous = state.settings().dir;
  // Recorded before the first change, so a kill from here on is finished or undone at the next start;
  // recorded again with where each file goes before the first one moves.
  const DocumentsMove move{state.current_documents_dir(), *picked, previous, std::nullopt};
  VQ_TRY_VOID(state.record_move(move));
  // No file has moved yet, so a failed save needs no undo beyond dropping the record.
  if (auto set = state.set_documents_dir(*picked); !set) {
    state.clear_move();
    return std::move(set).error();
  }
  // Passed to move_documents so that the list of files can be added to the same record.
  auto record_files = [&](const std::vector<DocumentsMoveFile>& files) {
    DocumentsMove with_files = move;
    with_files.files = files;
    return state.record_move(with_files);
  };
  auto moved =
      library.store().with([&](LibraryStore& store) { return move_documents(store, *picked, record_files); });
  // Two layers can fail, reaching the store and the move itself; both are folded into one result
  // so that either failure restores the setting below.
  Result<MoveResult> result = moved ? std::move(moved).value() : Result<MoveResult>(std::move(moved).error());
  if (!result) {
    // Without the old setting back, the next start has to put the folder right.
    if (state.set_documents_dir(previous)) state.clear_move();
    return std::move(result).error();
  }
  state.clear_move();
  return ordered_json{{"moved", {{"moved", result->moved}, {"left", result->left}}},
                      {"info", documents_info_json(state)}};
}

CommandResult documents_open(DocumentsState& state, platform::Opener& opener, const CommandArgs&) {
  fs::path folder = state.current_documents_dir();
  std::error_code ec;
  // The default folder is created on demand. A chosen folder that is missing is reported as
  // unavailable instead, since creating it could put an empty folder where a drive is normally
  // mounted.
  if (same_path(folder, state.default_dir())) {
    fs::create_directories(folder, ec);
    if (ec) return unavailable();
  }
  if (!fs::is_directory(folder, ec)) return unavailable();
  if (!opener.open_folder(folder)) return unavailable();
  return ordered_json();
}

CommandResult documents_notice_seen(DocumentsState& state, const CommandArgs&) {
  VQ_TRY_VOID(state.mark_notice_seen());
  return ordered_json();
}

}  // namespace vq::app
