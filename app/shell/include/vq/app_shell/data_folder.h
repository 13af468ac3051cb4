#pragma once
// The per-user data folder and the move of an older layout into it at start-up. The older layout
// kept everything in "$XDG_CONFIG_HOME/<identifier>" (models in its "models" sub-folder); the data
// folder is "$XDG_DATA_HOME/<folder name>/Quilex" and the models "$XDG_DATA_HOME/<folder name>/
// Common/models". The database set ("velmora.sqlite" with "-journal", "-wal", "-shm") moves as one or
// not at all, so the database never opens without its log.
// Called on the main thread during set-up; the file operations hold no state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/base/result.h"
#include "vq/base/unique_fd.h"

namespace vq::app {

// "Velmora" for the product's own identifier; "Velmora" + the remainder for "<identifier>.<x>";
// "Velmora.<configured>" for any other identifier.
std::string app_folder_name(std::string_view configured_identifier, std::string_view metadata_identifier);

// The data folder under `local` ($XDG_DATA_HOME): "<folder name>/Quilex".
std::filesystem::path data_folder_in(const std::filesystem::path& local);

// Takes the flock of "velmora.lock" in `data_dir` (the folder is created 0700 when missing) for as
// long as the returned descriptor lives, so that two sessions of one user never run on one data
// folder. kBusy when another process holds it; the descriptor is closed on exec (a restart).
Result<UniqueFd> lock_data_folder(const std::filesystem::path& data_dir);

// A model of the catalogue as the move needs it, in catalogue order: its id (the legacy folder
// name) and its folder name under the models folder (the model area's model_dir).
struct ModelFolder {
  std::string id;
  std::string dir_name;
};

// Moves what the legacy data folder still holds; returns the data folder to use (the new one, or
// the legacy one when the database set could not be moved). Never fails, reports nothing.
std::filesystem::path move_legacy_data(const std::filesystem::path& legacy_dir,
                                       const std::filesystem::path& data_dir,
                                       const std::filesystem::path& models_dir,
                                       const std::vector<ModelFolder>& models);

// Rename, or copy to "<to>.moving" + rename + remove the source when the rename cannot be made.
Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Copies a file, or a folder with everything in it (the top folder must not exist).
Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file or a folder with everything in it; nothing there counts as success.
Result<void> remove_path(const std::filesystem::path& path);

}  // namespace vq::app
