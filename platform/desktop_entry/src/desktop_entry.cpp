#include "vq/platform/desktop_entry.h"

#include "vq/base/ascii.h"
#include "vq/base/atomic_write.h"
#include "vq/base/random.h"

namespace vq::platform {
namespace {

// C0, DEL and C1 (U+0080..U+009F, "\xC2\x80".."\xC2\x9F" in UTF-8): the same set the layers above
// refuse (text::is_control, which this layer cannot include), so no line break of another kind
// (U+0085) reaches an entry.
bool has_control(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii::is_control(text[i])) return true;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

// An argument is quoted only when it holds a reserved character: launchers that take the first
// word of Exec as the program (xdg-open without a desktop environment) cannot run a quoted path.
bool needs_quoting(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// Quoting inside an Exec argument: `"`, backquote, `$` and backslash take a backslash.
std::string quote_argument(std::string_view arg) {
  if (!needs_quoting(arg)) return std::string(arg);
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The string-value level below the quoting: backslashes double, and a literal "%" is "%%".
std::string escape_value(std::string_view exec) {
  std::string out;
  for (char c : exec) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<std::string> desktop_exec_line(const std::vector<std::string>& argv, std::string_view field_code) {
  if (argv.empty()) return unexpected(ErrorCode::kInvalidInput, "empty command line");
  std::string exec;
  for (const std::string& arg : argv) {
    if (has_control(arg)) {
      return unexpected(ErrorCode::kInvalidInput,
                        "a command-line argument cannot be written to a desktop entry");
    }
    if (!exec.empty()) exec.push_back(' ');
    exec += escape_value(quote_argument(arg));
  }
  if (!field_code.empty()) {
    exec.push_back(' ');
    exec += field_code;
  }
  return exec;
}

Result<std::string> desktop_string_value(std::string_view text) {
  if (has_control(text))
    return unexpected(ErrorCode::kInvalidInput, "text cannot be written to a desktop entry");
  std::string out;
  for (char c : text) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Result<void> write_desktop_entry(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    return unexpected(ErrorCode::kIo, "cannot create " + path.parent_path().string() + ": " + ec.message());
  VQ_TRY(std::string suffix, random_hex(6));
  std::filesystem::path temp =
      path.parent_path() / ("." + path.filename().string() + "." + suffix + ".saving");
  // A hidden temporary name: menus never list the half-written entry.
  if (auto written = write_file_atomic_via(path, temp, content, 0644); !written)
    return unexpected(ErrorCode::kIo, "cannot write " + path.string() + ": " + written.error().message);
  return ok();
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return unexpected(ErrorCode::kUnavailable, "cannot find the program's own path: " + ec.message());
  return path;
}

}  // namespace vq::platform
