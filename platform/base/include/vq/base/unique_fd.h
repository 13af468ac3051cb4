#pragma once
// The one owner of a file descriptor, and the one loop that writes a whole buffer to one.

#include <string_view>

namespace vq {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1);
  // Closes and reports close(2)'s answer: a write-back failure shows there on some file systems.
  bool close();

 private:
  int fd_ = -1;
};

// Writes every byte, retrying EINTR and short writes. False with errno set on failure; a write
// that makes no progress fails with ENOSPC.
bool write_all(int fd, std::string_view bytes);

}  // namespace vq
