#pragma once
// FakeTrash for tests: moves files into a folder of its own and can be told to fail.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "vq/platform/trash.h"

namespace vq::platform {

// For tests: records the paths and moves each file into `bin`, or fails at call N (1-based).
class FakeTrash final : public Trash {
 public:
  explicit FakeTrash(std::filesystem::path bin) : bin_(std::move(bin)) {}
  Result<void> trash(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(path);
    if (fail_at_ != 0 && calls_.size() >= fail_at_) return unexpected(ErrorCode::kIo, "trash refused");
    std::error_code ec;
    std::filesystem::create_directories(bin_, ec);
    std::filesystem::rename(path, bin_ / (std::to_string(calls_.size()) + "-" + path.filename().string()),
                            ec);
    if (ec) return unexpected(ErrorCode::kIo, ec.message());
    return ok();
  }
  // From call `n` on every call fails; 0 heals.
  void fail_from_call(size_t n) {
    std::lock_guard lock(mutex_);
    fail_at_ = n;
  }
  std::vector<std::filesystem::path> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::filesystem::path bin_;
  std::vector<std::filesystem::path> calls_;  // guarded by mutex_
  size_t fail_at_ = 0;                        // guarded by mutex_
};

}  // namespace vq::platform
