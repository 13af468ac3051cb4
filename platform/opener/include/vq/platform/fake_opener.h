#pragma once
// Fakes of the opener and the folder picker for tests.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vq/platform/opener.h"

namespace vq::platform {

// For tests: records the folders and succeeds unless told to fail.
class FakeOpener final : public Opener {
 public:
  Result<void> open_folder(const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(folder);
    if (fail_) return unexpected(ErrorCode::kUnavailable, "no file manager");
    return ok();
  }
  void set_fail(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }
  std::vector<std::filesystem::path> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> opened_;  // guarded by mutex_
  bool fail_ = false;                          // guarded by mutex_
};

// For tests: answers with the folder it was given (none = cancelled) and records the requests.
class FakeFolderPicker final : public FolderPicker {
 public:
  struct Request {
    std::string title;
    std::filesystem::path start;
  };
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title,
                                                           const std::filesystem::path& start,
                                                           void* /*parent_window*/) override {
    std::lock_guard lock(mutex_);
    requests_.push_back({title, start});
    return answer_;
  }
  void answer(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(folder);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> answer_;  // guarded by mutex_
  std::vector<Request> requests_;                // guarded by mutex_
};

}  // namespace vq::platform
