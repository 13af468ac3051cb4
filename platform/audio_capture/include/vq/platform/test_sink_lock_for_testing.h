#pragma once
// Tests that play sound into the shared test sink hold this lock for their whole body, so two of
// them running at once (ctest -j) never mix their audio. The lock is a flock on a file in the
// session's runtime folder; it is released when the holder goes out of scope or the process ends.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vq::platform {

class TestSinkLockForTesting {
 public:
  TestSinkLockForTesting() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path = std::string(runtime != nullptr ? runtime : "/tmp") + "/vq-test-sink.lock";
    fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~TestSinkLockForTesting() {
    if (fd_ >= 0) ::close(fd_);
  }
  TestSinkLockForTesting(const TestSinkLockForTesting&) = delete;
  TestSinkLockForTesting& operator=(const TestSinkLockForTesting&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace vq::platform
