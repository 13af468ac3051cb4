#pragma once
// Operations on one script behind the script commands: load with its version, create, save against
// the version the editor started from, delete to the trash, duplicate, move every file to another
// documents folder, and the one-time move of database-held texts into files. All but
// save_script_file run with the library store lock held by the caller; save_script_file takes the
// locks itself.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/app_core/documents_state.h"
#include "vq/app_core/library.h"
#include "vq/app_core/script_index.h"

namespace vq::app {

inline constexpr std::string_view kTableVersion = "table";
inline constexpr std::string_view kChangedOutside = "changed_outside";
inline constexpr std::string_view kInvalidVersion = "invalid version";
inline constexpr std::string_view kScriptTooLarge = "script too large";
inline constexpr size_t kVersionMaxBytes = 64;

struct LoadedScript {
  int64_t id = 0;
  std::string title;
  std::string body;
  std::string version;  // the file's stamp, or "table"
  int64_t updated_at = 0;
  std::optional<std::string> lang;
};

struct SaveResult {
  int64_t updated_at = 0;
  std::string version;
};

struct MoveResult {
  int64_t moved = 0;
  int64_t left = 0;
};

// NULL, "es" or "en"; "stored script is invalid" for anything else.
Result<std::optional<std::string>> parse_stored_lang(const std::optional<std::string>& stored);
// Whether the SHA-256 of `bytes` differs from `base`.
bool version_changed(std::string_view bytes, std::string_view base);

Result<LoadedScript> load_script(LibraryStore& store, int64_t id);
Result<int64_t> create_script(LibraryStore& store, std::string_view title, std::string_view body,
                              const std::optional<std::string>& lang);
// Checks, in order: base length, sign-in, store lock, title, body size, row, folder, base version.
// With a base, the write replaces only the file the base was checked on (another program's text
// written meanwhile stays, "changed_outside"). The answer is the version of the text written; a
// file that no longer holds it right after the write answers "changed_outside" too.
Result<SaveResult> save_script_file(Library& library, int64_t id, std::string_view title,
                                    std::string_view body, const std::optional<std::string>& base);
Result<void> delete_script(LibraryStore& store, int64_t id);
Result<int64_t> duplicate_script(LibraryStore& store, int64_t id, std::string_view prefix);
// Sets the language of a script; answers its new version. Keeps the updated time. Writes the file
// as save_script_file does.
Result<std::string> set_script_lang(LibraryStore& store, int64_t id, const std::optional<std::string>& lang,
                                    const std::optional<std::string>& base);
// Told where every file of a folder move goes before the first one moves; its failure ends the move
// with nothing moved.
using MovePlanRecorder = std::function<Result<void>(const std::vector<DocumentsMoveFile>&)>;
// Moves every script file into `new_folder` and re-points the rows in one transaction; when that
// transaction fails the files go back. The store's folder becomes `new_folder` on success.
Result<MoveResult> move_documents(LibraryStore& store, const std::filesystem::path& new_folder,
                                  const MovePlanRecorder& record = {});
// The rest of a move a kill interrupted, from the store's folder into `new_folder` (either way: an
// undo passes the recorded files with their names swapped). A recorded file is found by its
// recorded names, whatever its row still names. Without `recorded` (a record of an older version),
// a row whose file left the old folder already stays as it is, and a whole copy beside its source
// takes its place.
Result<MoveResult> resume_documents_move(LibraryStore& store, const std::filesystem::path& new_folder,
                                         const std::optional<std::vector<DocumentsMoveFile>>& recorded);
// Writes every row still holding its text into a new document file; answers the rows moved. Only
// the initial query's failure is returned; a row that cannot be moved is kept as it is. The row
// takes its document id before its file is written, and a later run adopts a file of that id that
// a kill left without its row, so every script ends with one file and one row. A set `stop` ends
// the run between files.
Result<int64_t> move_scripts_to_files(LibraryStore& store, const std::atomic<bool>* stop = nullptr);

}  // namespace vq::app
