/*
 * Resolves the user's folders in a fixed order of preference: an absolute path from the
 * environment, then a default below the home folder. Everything but the runtime folder can fall
 * back on the home folder, which itself falls back on the password database, so an error means
 * that no home could be found. The download folder adds one more source, a line of user-dirs.dirs
 * in the configuration folder. Nothing is cached or created here.
 */
#include "vq/platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vq::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values all count as absent; an empty string fails the test because
  // its first character is the terminator.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

Result<std::filesystem::path> xdg_or_home(const char* name, const char* fallback) {
  if (auto p = absolute_env(name)) return *p;
  VQ_TRY(auto home, home_dir());
  return home / fallback;
}

// One value of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads". Only "$HOME/" prefixes and
// absolute paths are valid there.
std::optional<std::filesystem::path> parse_user_dir(const std::string& line, const std::string& key,
                                                    const std::filesystem::path& home) {
  std::string prefix = key + "=\"";
  if (line.rfind(prefix, 0) != 0) return std::nullopt;
  // The last quote on the line closes the value. If the opening quote is the only one, it lies at
  // prefix.size() - 1 and the size check rejects the line.
  size_t end = line.rfind('"');
  if (end == std::string::npos || end < prefix.size()) return std::nullopt;
  std::string value;
  for (size_t i = prefix.size(); i < end; ++i) {
    // A backslash is dropped and the character after it is taken literally, so \" yields a plain
    // quote.
    if (line[i] == '\\' && i + 1 < end) ++i;
    value += line[i];
  }
  if (value.rfind("$HOME", 0) == 0) {
    std::string rest = value.substr(5);
    if (rest.empty()) return home;
    // Rejects names that merely begin with $HOME, such as "$HOMEX/a". Below, the slash is cut off
    // because joining an absolute path would discard home.
    if (rest[0] != '/') return std::nullopt;
    return home / rest.substr(1);
  }
  if (!value.empty() && value[0] == '/') return std::filesystem::path(value);
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  if (auto p = absolute_env("HOME")) return *p;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // A zero return with a null `found` means there is no such user. The strings point into
  // `buffer`, so the path is copied out before returning.
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return unexpected(ErrorCode::kUnavailable, "home folder unknown");
}

Result<std::filesystem::path> data_home() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> config_home() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }
Result<std::filesystem::path> cache_home() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }
std::optional<std::filesystem::path> runtime_dir() { return absolute_env("XDG_RUNTIME_DIR"); }

Result<std::filesystem::path> download_dir() {
  VQ_TRY(auto home, home_dir());
  VQ_TRY(auto config, config_home());
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  // The first usable line wins and unusable ones are skipped. A file that cannot be opened yields
  // no lines, which leads to the default below.
  while (std::getline(in, line)) {
    if (auto p = parse_user_dir(line, "XDG_DOWNLOAD_DIR", home)) return *p;
  }
  return home / "Downloads";
}

}  // namespace vq::platform
