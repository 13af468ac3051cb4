#include "vq/core/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vq/base/random.h"

namespace vq {
namespace {

Error io_error(int error_number) { return Error(ErrorCode::kIo, os_error_text(error_number)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release_and_close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Result<void> write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (n == 0) return unexpected(ErrorCode::kIo, "failed to write whole buffer");
    done += static_cast<size_t>(n);
  }
  return ok();
}

// Makes the rename itself durable; a folder that cannot be opened or synced (some file systems)
// does not undo a rename that already happened.
void fsync_parent(const std::filesystem::path& target) {
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Result<void> write_file_atomic_via(const std::filesystem::path& target, const std::filesystem::path& temp,
                                   std::string_view bytes, mode_t mode) {
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return io_error(errno);
  auto fail = [&](Error e) -> Result<void> {
    fd.reset();
    ::unlink(temp.c_str());
    return e;
  };
  if (auto written = write_all(fd.get(), bytes); !written) return fail(std::move(written).error());
  if (::fsync(fd.get()) != 0) return fail(io_error(errno));
  if (fd.release_and_close() != 0) return fail(io_error(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(io_error(errno));
  fsync_parent(target);
  return ok();
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  VQ_TRY(std::string digits, random_hex(6));
  std::filesystem::path temp = target;
  temp += "." + digits + ".saving";
  return write_file_atomic_via(target, temp, bytes, mode);
}

}  // namespace vq
