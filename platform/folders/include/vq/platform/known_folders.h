#pragma once
// The user's standard folders on Linux, from the XDG base-directory variables and user-dirs.dirs.
// Relative values in the variables are ignored, as the XDG rules require. Any thread may call these;
// each call reads the environment afresh so tests can point them at a temporary HOME.

#include <filesystem>
#include <optional>

#include "vq/base/result.h"

namespace vq::platform {

// $HOME, else the password database's home folder.
Result<std::filesystem::path> home_dir();
// $XDG_DATA_HOME, else ~/.local/share.
Result<std::filesystem::path> data_home();
// $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> config_home();
// $XDG_CACHE_HOME, else ~/.cache.
Result<std::filesystem::path> cache_home();
// $XDG_RUNTIME_DIR when set to an absolute path; none otherwise.
std::optional<std::filesystem::path> runtime_dir();
// XDG_DOWNLOAD_DIR from user-dirs.dirs ("$HOME/..." or an absolute path), else ~/Downloads.
// The folder is not checked for existence.
Result<std::filesystem::path> download_dir();

}  // namespace vq::platform
