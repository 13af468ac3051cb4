#pragma once
// Deep links: the desktop opens "velmora-quilex:..." addresses with the program. Registration
// writes a hidden desktop entry, $XDG_DATA_HOME/applications/<desktop_file>, declaring
// MimeType=x-scheme-handler/<scheme> with Exec "<program> %u", and makes it the default handler
// of those schemes in $XDG_CONFIG_HOME/mimeapps.list. The address then arrives as the program's one
// argument, in a first start or handed to the running instance. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vq/base/result.h"

namespace vq::platform {

struct DeepLinkConfig {
  std::vector<std::string> schemes{"velmora-quilex"};
  std::string app_name = "Velmora Quilex";
  std::string desktop_file = "app.velmora.quilex.desktop";
  std::filesystem::path executable;  // empty: the running program
};

// Writes the handler entry and the default-handler lines; running it again rewrites them.
Result<void> register_deep_link_handler(const DeepLinkConfig& config);

// The deep link among a start's arguments (program path first): exactly one argument after the
// program path, which is a URL of one of `schemes` (compared case-insensitively, as URL schemes
// are). None for any other argument list.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

}  // namespace vq::platform
