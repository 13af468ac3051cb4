#pragma once
// FakeReaderWindowHost: a ReaderWindowHost without windows for tests. It keeps whether the reader
// exists, records each request as one short line ("create 800x220 protect=1", "protect 0",
// "size 800x220", "move 560,0", "close"), and can be told to fail one kind of request from then on.
// Any thread.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vq/app_shell/reader_window.h"

namespace vq::app {

class FakeReaderWindowHost final : public ReaderWindowHost {
 public:
  // Operation names for fail(): "create", "protect", "size", "move", "close", "monitors", "primary".
  void fail(std::string operation, std::string text) {
    std::lock_guard lock(mutex_);
    failing_operation_ = std::move(operation);
    failure_text_ = std::move(text);
  }
  void set_monitors(std::vector<Monitor> monitors, std::optional<MonitorRect> primary) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
    primary_ = primary;
  }
  // The user closed the window with its own button.
  void user_closes_reader() {
    std::lock_guard lock(mutex_);
    exists_ = false;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  std::optional<ReaderWindowOptions> created_with() const {
    std::lock_guard lock(mutex_);
    return created_with_;
  }

  bool reader_exists() override {
    std::lock_guard lock(mutex_);
    return exists_;
  }
  Result<void> create_reader(const ReaderWindowOptions& options) override {
    std::lock_guard lock(mutex_);
    VQ_TRY_VOID(check("create"));
    calls_.push_back("create " + std::to_string(options.width) + "x" + std::to_string(options.height) +
                     " protect=" + (options.content_protected ? "1" : "0"));
    created_with_ = options;
    exists_ = true;
    return ok();
  }
  Result<void> set_reader_content_protection(bool on) override {
    return request("protect", std::string("protect ") + (on ? "1" : "0"));
  }
  Result<void> set_reader_size(uint32_t width, uint32_t height) override {
    return request("size", "size " + std::to_string(width) + "x" + std::to_string(height));
  }
  Result<void> set_reader_position(PhysicalPoint at) override {
    return request("move", "move " + std::to_string(at.x) + "," + std::to_string(at.y));
  }
  Result<void> close_reader() override {
    auto r = request("close", "close");
    if (r) {
      std::lock_guard lock(mutex_);
      exists_ = false;
    }
    return r;
  }
  Result<std::vector<Monitor>> monitors() override {
    std::lock_guard lock(mutex_);
    VQ_TRY_VOID(check("monitors"));
    return monitors_;
  }
  Result<std::optional<MonitorRect>> primary_monitor() override {
    std::lock_guard lock(mutex_);
    VQ_TRY_VOID(check("primary"));
    return primary_;
  }

 private:
  Result<void> check(const std::string& operation) const {
    if (operation == failing_operation_) return unexpected(failure_text_);
    return ok();
  }
  Result<void> request(const std::string& operation, std::string line) {
    std::lock_guard lock(mutex_);
    VQ_TRY_VOID(check(operation));
    if (!exists_) return unexpected("window not found");
    calls_.push_back(std::move(line));
    return ok();
  }

  mutable std::mutex mutex_;
  bool exists_ = false;                                                                // guarded by mutex_
  std::vector<std::string> calls_;                                                     // guarded by mutex_
  std::optional<ReaderWindowOptions> created_with_;                                    // guarded by mutex_
  std::vector<Monitor> monitors_{Monitor{std::nullopt, {0, 0, 1920, 1080}, 1.0, 60}};  // guarded by mutex_
  std::optional<MonitorRect> primary_ = MonitorRect{0, 0, 1920, 1080};                 // guarded by mutex_
  std::string failing_operation_;                                                      // guarded by mutex_
  std::string failure_text_;                                                           // guarded by mutex_
};

}  // namespace vq::app
