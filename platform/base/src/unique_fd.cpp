/*
 * Closes owned descriptors and pushes whole buffers through write(2).
 */
#include "vq/base/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace vq {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::close() {
  if (fd_ < 0) return true;
  // Released before the outcome is known, so even after a failed close the destructor does not
  // close the same number again.
  bool closed = ::close(release()) == 0;
  return closed;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    // A short write leaves the unwritten tail for the next round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace vq
