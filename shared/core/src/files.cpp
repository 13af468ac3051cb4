/*
 * Opens and reads regular files under strict limits, stamps files for comparison, and clears
 * temporary save files out of a folder. Reading goes through open_own_file, which refuses links,
 * folders and other special files. The cleanup instead walks the folder's entries, and an entry
 * must pass the name pattern, the caller's owned test and a file type check, in that order, before
 * it is removed.
 */
#include "vq/core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

namespace vq {

// Device and inode tell apart a file put in another's place, even when size and modification time
// match.
FileStamp file_stamp(const struct stat& st) {
  // The cast comes before the multiplication so that it runs in 64 bits: 2 s and 5 ns give
  // 2000000005.
  auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{static_cast<uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
                   static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}
namespace {

Error io_error(int error_number) { return Error(ErrorCode::kIo, os_error_text(error_number)); }

bool is_hex_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The target's name in "<target>.<12 hex>.saving", the name write_file_atomic gives a temporary
// file; none for any other name.
std::optional<std::string_view> saving_target(std::string_view name) {
  constexpr std::string_view kSuffix = ".saving";
  constexpr size_t kDigits = 12;
  if (!name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  // At least 13 characters: the dot and twelve lower-case hex digits.
  if (name.size() < kDigits + 1 || !is_hex_digits(name.substr(name.size() - kDigits))) return std::nullopt;
  name.remove_suffix(kDigits);
  if (!name.ends_with('.')) return std::nullopt;
  // "notes.md.0123456789ab.saving" gives "notes.md". The target can be empty, which is left to the
  // caller to judge.
  name.remove_suffix(1);
  return name;
}

bool is_document_name(std::string_view name) {
  // Needs a character before the extension: "a.MD" passes, ".md" does not.
  if (name.size() < 4) return false;
  std::string_view ext = name.substr(name.size() - 3);
  return ext[0] == '.' && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'd' || ext[2] == 'D');
}

}  // namespace

Result<UniqueFd> open_own_file(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_NOFOLLOW refuses a link only in the last path component. O_NONBLOCK keeps a FIFO from
  // blocking the open until its other end appears.
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) {
    if (errno == ENOENT) return Error(ErrorCode::kNotFound, os_error_text(ENOENT));
    // ELOOP: the name is a link; ENXIO: a FIFO opened for writing with no reader; EISDIR: a folder.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR)
      return Error(ErrorCode::kIo, "not a regular file");
    return io_error(errno);
  }
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer holds even if the name is replaced
  // meanwhile.
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  if (!S_ISREG(st.st_mode)) return Error(ErrorCode::kIo, "not a regular file");
  return fd;
}

Result<std::optional<std::string>> read_file_bounded(const std::filesystem::path& path, size_t max_bytes) {
  auto fd = open_own_file(path, O_RDONLY);
  if (!fd) {
    // A missing file is a success without a value, distinct from an empty file, which gives an
    // empty string.
    if (fd.error().code == ErrorCode::kNotFound) return std::optional<std::string>();
    return std::move(fd).error();
  }
  std::string out;
  std::array<char, 16384> buffer{};
  // One byte past the bound tells a too-large file apart without reading it all.
  while (out.size() <= max_bytes) {
    // For a bound below SIZE_MAX this is at least 1, so a read of 0 does mean end of file. With a
    // bound of 10 and 10 bytes held, one more byte is asked for: none returns the content, one
    // ends the loop with the error.
    const size_t want = std::min(buffer.size(), max_bytes + 1 - out.size());
    ssize_t n = ::read(fd->get(), buffer.data(), want);
    if (n < 0) {
      // A signal came before any data, so the same read is tried again.
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (n == 0) return std::optional<std::string>(std::move(out));
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  return Error(ErrorCode::kInvalidInput, "file too large");
}

size_t remove_saving_leftovers(const std::filesystem::path& folder,
                               const std::function<bool(std::string_view target)>& owned) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  size_t removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    // The target is a view into the entry's own name, so owned must not keep it beyond the call.
    auto target = saving_target(entry->d_name);
    if (!target || !owned(*target)) continue;
    struct stat st {};
    // Looks at the entry itself, so a link or folder with a matching name stays.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    // A file that cannot be removed is left and not counted, and the walk goes on.
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

size_t remove_saving_leftovers(const std::filesystem::path& folder) {
  return remove_saving_leftovers(folder, is_document_name);
}

}  // namespace vq
