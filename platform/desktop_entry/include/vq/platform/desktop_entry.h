#pragma once
// Freedesktop desktop entries (".desktop" files) written by the program for itself: the login
// entry and the URL-scheme handler. Pure text work plus one atomic file write; any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vq/base/result.h"

namespace vq::platform {

// The Exec value for `argv` followed by `field_code` ("%u", or empty): each argument quoted as the
// desktop entry rules require, then escaped for a string value. Fails for an argument holding a
// control character, which no Exec line can carry.
Result<std::string> desktop_exec_line(const std::vector<std::string>& argv, std::string_view field_code = {});

// A value for Name= and similar keys: fails on control characters.
Result<std::string> desktop_string_value(std::string_view text);

// Writes `content` to `path` atomically (temporary file, fsync, rename, folder fsync), mode 0644,
// creating the missing folders.
Result<void> write_desktop_entry(const std::filesystem::path& path, std::string_view content);

// The running program's own path (/proc/self/exe).
Result<std::filesystem::path> current_executable();

}  // namespace vq::platform
