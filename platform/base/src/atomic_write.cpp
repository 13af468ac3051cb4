#include "vq/base/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vq/base/random.h"
#include "vq/base/unique_fd.h"

namespace vq {
namespace {

Error io_error(int error_number) { return Error(ErrorCode::kIo, os_error_text(error_number)); }

Result<void> write_bytes(int fd, std::string_view bytes) {
  if (!write_all(fd, bytes)) return io_error(errno);
  return ok();
}

// Creates `temp` (never through a link, never an existing file), writes, fsyncs and closes it;
// removes it again on any failure.
Result<void> write_flushed(const std::filesystem::path& temp, std::string_view bytes, mode_t mode) {
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return io_error(errno);
  auto fail = [&](Error e) -> Result<void> {
    fd.reset();
    ::unlink(temp.c_str());
    return e;
  };
  if (auto written = write_bytes(fd.get(), bytes); !written) return fail(std::move(written).error());
  if (::fsync(fd.get()) != 0) return fail(io_error(errno));
  if (!fd.close()) return fail(io_error(errno));
  return ok();
}

}  // namespace

// A folder that cannot be opened or synced (some file systems) does not undo a rename that already
// happened.
void sync_parent_folder(const std::filesystem::path& target) {
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Result<void> write_file_atomic_via(const std::filesystem::path& target, const std::filesystem::path& temp,
                                   std::string_view bytes, mode_t mode) {
  VQ_TRY_VOID(write_flushed(temp, bytes, mode));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    Error e = io_error(errno);
    ::unlink(temp.c_str());
    return e;
  }
  sync_parent_folder(target);
  return ok();
}

std::filesystem::path saving_sibling(const std::filesystem::path& target, std::string_view digits) {
  const std::string suffix = "." + std::string(digits) + ".saving";
  std::string name = target.filename().native();
  if (name.size() + suffix.size() > kFileNameMaxBytes) {
    // A name near the file system's limit: the sibling keeps the extension (so a killed save's
    // leftover is still recognised) and as much of the stem as fits, cut before a UTF-8 lead byte.
    std::string ext = target.extension().native();
    if (ext.size() > kFileNameMaxBytes / 4) ext.clear();
    size_t keep = kFileNameMaxBytes - suffix.size() - ext.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name = name.substr(0, keep) + ext;
  }
  return target.parent_path() / (name + suffix);
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  VQ_TRY(std::string digits, random_hex(6));
  return write_file_atomic_via(target, saving_sibling(target, digits), bytes, mode);
}

Result<std::filesystem::path> write_saving_sibling(const std::filesystem::path& target,
                                                   std::string_view bytes, mode_t mode) {
  VQ_TRY(std::string digits, random_hex(6));
  std::filesystem::path temp = saving_sibling(target, digits);
  VQ_TRY_VOID(write_flushed(temp, bytes, mode));
  return temp;
}

}  // namespace vq
