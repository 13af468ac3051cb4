#pragma once
// In-memory Autostart for tests: holds the on/off state and can be told to fail the next call of
// an operation ("enable", "disable", "is_enabled") with a given text. Any thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "vq/platform/autostart.h"

namespace vq::platform {

class FakeAutostart final : public Autostart {
 public:
  Result<void> enable() override {
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure("enable")) return unexpected(*failure);
    enabled_ = true;
    return ok();
  }
  Result<void> disable() override {
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure("disable")) return unexpected(*failure);
    enabled_ = false;
    return ok();
  }
  Result<bool> is_enabled() override {
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure("is_enabled")) return unexpected(*failure);
    return enabled_;
  }

  void fail_next(std::string op, std::string message) {
    std::lock_guard lock(mutex_);
    failures_[std::move(op)] = std::move(message);
  }
  void set_enabled_for_testing(bool on) {
    std::lock_guard lock(mutex_);
    enabled_ = on;
  }

 private:
  std::optional<std::string> take_failure(const std::string& op) {
    auto it = failures_.find(op);
    if (it == failures_.end()) return std::nullopt;
    std::string message = std::move(it->second);
    failures_.erase(it);
    return message;
  }

  std::mutex mutex_;
  bool enabled_ = false;                         // guarded by mutex_
  std::map<std::string, std::string> failures_;  // guarded by mutex_
};

}  // namespace vq::platform
