#include "vq/platform/desktop_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vq/base/random.h"

namespace vq::platform {
namespace {

// C0, DEL and C1 (U+0080..U+009F, "\xC2\x80".."\xC2\x9F" in UTF-8): the same set the layers above
// refuse, so no line break of another kind (U+0085) reaches an entry.
bool has_control(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

// Quoting inside an Exec argument: `"`, backquote, `$` and backslash take a backslash.
std::string quote_argument(std::string_view arg) {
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

std::string errno_text() { return std::strerror(errno); }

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
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return unexpected(ErrorCode::kIo, "cannot write " + path.string() + ": " + errno_text());
  const char* p = content.data();
  size_t left = content.size();
  bool ok_write = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok_write = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  std::string failure = ok_write ? "" : errno_text();
  if (ok_write && ::fsync(fd) != 0) {
    ok_write = false;
    failure = errno_text();
  }
  ::close(fd);
  if (ok_write && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok_write = false;
    failure = errno_text();
  }
  if (!ok_write) {
    ::unlink(temp.c_str());
    return unexpected(ErrorCode::kIo, "cannot write " + path.string() + ": " + failure);
  }
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok();
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return unexpected(ErrorCode::kUnavailable, "cannot find the program's own path: " + ec.message());
  return path;
}

}  // namespace vq::platform
