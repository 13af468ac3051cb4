/*
 * Each ScriptIdHold keeps one id in the shared, mutex-guarded set until it is released, assigned
 * over or destroyed; highest() gives the largest id held, or 0.
 */
#include "vq/app_core/script_id_holds.h"

#include <utility>

namespace vq::app {

ScriptIdHold& ScriptIdHold::operator=(ScriptIdHold&& other) noexcept {
  if (this != &other) {
    // The id held so far must go first, or it would stay in the set with no owner.
    release();
    holds_ = std::move(other.holds_);
    id_ = other.id_;
  }
  return *this;
}

ScriptIdHold::~ScriptIdHold() { release(); }

void ScriptIdHold::release() {
  if (!holds_) return;
  holds_->release(id_);
  // Makes a second release, such as the destructor's, do nothing.
  holds_.reset();
}

ScriptIdHold ScriptIdHolds::hold(int64_t id) {
  std::lock_guard lock(mutex_);
  held_.insert(id);
  return ScriptIdHold(shared_from_this(), id);
}

int64_t ScriptIdHolds::highest() const {
  std::lock_guard lock(mutex_);
  return held_.empty() ? 0 : *held_.rbegin();
}

void ScriptIdHolds::release(int64_t id) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(id);
  if (it != held_.end()) held_.erase(it);
}

}  // namespace vq::app
