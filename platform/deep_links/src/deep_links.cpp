// Deep-link registration through a desktop entry and mimeapps.list. mimeapps.list is shared with
// every other program, so it is edited with GKeyFile (keeping the other lines and comments) and
// replaced atomically, never truncated in place.

#include "vq/platform/deep_links.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "vq/base/ascii.h"
#include "vq/platform/desktop_entry.h"
#include "vq/platform/glib_handles.h"
#include "vq/platform/known_folders.h"

namespace vq::platform {
namespace {

// The scheme must start with an ASCII letter and go on with letters, digits, '+', '-' or '.', so
// "a+b" passes while "1a" and "" fail. Space, ';', '=' and line breaks are ruled out, which lets
// callers paste a scheme unescaped into the MimeType list and use it in a key name.
bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !g_ascii_isalpha(scheme[0])) return false;
  return std::all_of(scheme.begin(), scheme.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// Changes two keys per scheme in the parsed list and writes the whole text back. It relies on the
// caller having checked the schemes and the desktop file name.
Result<void> set_default_handlers(const std::filesystem::path& list, const DeepLinkConfig& config) {
  GKeyFilePtr keys(g_key_file_new());
  GError* raw = nullptr;
  if (!g_key_file_load_from_file(
          keys.get(), list.c_str(),
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &raw)) {
    // Takes over the error at once, so both the early return and the fall-through for a missing
    // file free it.
    GErrorPtr error(raw);
    // A missing file is the usual first time; a broken one must not be overwritten blindly.
    if (!g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      return unexpected(ErrorCode::kIo, "cannot read " + list.string() + ": " + error->message);
    }
  }
  for (const std::string& scheme : config.schemes) {
    std::string type = "x-scheme-handler/" + scheme;
    // Setting a key replaces its old value, so a repeated registration leaves one line per scheme
    // in each group instead of piling up duplicates.
    g_key_file_set_string(keys.get(), "Default Applications", type.c_str(), config.desktop_file.c_str());
    g_key_file_set_string(keys.get(), "Added Associations", type.c_str(),
                          (config.desktop_file + ";").c_str());
  }
  gsize length = 0;
  GCharPtr text(g_key_file_to_data(keys.get(), &length, nullptr));
  return write_desktop_entry(list, std::string_view(text.get(), length));
}

}  // namespace

// All input is checked before anything is written. The entry goes out before mimeapps.list, so the
// list does not name an entry that is still to be created; if the list step fails, the entry stays
// on disk.
Result<void> register_deep_link_handler(const DeepLinkConfig& config) {
  if (config.schemes.empty()) return unexpected(ErrorCode::kInvalidInput, "no deep-link scheme");
  for (const std::string& scheme : config.schemes) {
    if (!valid_scheme(scheme)) return unexpected(ErrorCode::kInvalidInput, "invalid deep-link scheme");
  }
  // The name is appended to the applications folder, and a slash in it could lead the write
  // elsewhere.
  if (config.desktop_file.find('/') != std::string::npos || !config.desktop_file.ends_with(".desktop")) {
    return unexpected(ErrorCode::kInvalidInput, "invalid desktop file name");
  }
  std::filesystem::path exe = config.executable;
  if (exe.empty()) {
    VQ_TRY(exe, current_executable());
  }
  // "%u" goes in as the field code, not as an argument: a '%' in the program path is doubled, but
  // this one must stay single to be replaced by the address.
  VQ_TRY(std::string exec, desktop_exec_line({exe.string()}, "%u"));
  VQ_TRY(std::string name, desktop_string_value(config.app_name));
  std::string mime;
  for (const std::string& scheme : config.schemes) mime += "x-scheme-handler/" + scheme + ";";
  std::string content = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                        "\nTerminal=false\nNoDisplay=true\nMimeType=" + mime + "\n";
  VQ_TRY(std::filesystem::path data, data_home());
  VQ_TRY_VOID(write_desktop_entry(data / "applications" / config.desktop_file, content));
  VQ_TRY(std::filesystem::path conf, config_home());
  return set_default_handlers(conf / "mimeapps.list", config);
}

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  const std::string& url = args[1];
  size_t colon = url.find(':');
  // A bare scheme is no link: "velmora-quilex:" has its colon at 14 and a size of 15, so nothing
  // follows it.
  if (colon == std::string::npos || colon + 1 == url.size()) return std::nullopt;
  std::string_view scheme(url.data(), colon);
  if (!valid_scheme(scheme)) return std::nullopt;
  // A URL has no white space or control characters; such an argument is not a link.
  for (char c : url) {
    if (c == ' ' || ascii::is_control(c)) return std::nullopt;
  }
  std::string wanted = ascii::lower(scheme);
  for (const std::string& s : schemes) {
    // Lower case serves the comparison only; the caller gets the address exactly as it arrived.
    if (ascii::lower(s) == wanted) return url;
  }
  return std::nullopt;
}

}  // namespace vq::platform
