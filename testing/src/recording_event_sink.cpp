/*
 * Both emit methods go through record(), which appends under the mutex and then wakes the waiters;
 * wait_for() runs its check again on each wake-up.
 */
#include "vq/testing/recording_event_sink.h"

#include <utility>

namespace vq::testing {

void RecordingEventSink::emit_to(std::string_view label, std::string_view event,
                                 const nlohmann::ordered_json& payload) {
  record(std::string(label), event, payload);
}

void RecordingEventSink::emit_all(std::string_view event, const nlohmann::ordered_json& payload) {
  record("*", event, payload);
}

std::vector<RecordingEventSink::Emitted> RecordingEventSink::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mutex_);
  emitted_.clear();
}

bool RecordingEventSink::wait_for(const Check& done, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The check also runs before the first wait, so events recorded earlier count, and a limit of 0
  // simply tests what is there now.
  return changed_.wait_for(lock, limit, [&] { return done(emitted_); });
}

void RecordingEventSink::record(std::string target, std::string_view event,
                                const nlohmann::ordered_json& payload) {
  {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::move(target), std::string(event), payload});
  }
  // Notified after the lock is released, so a woken waiter does not run straight into a held
  // mutex.
  changed_.notify_all();
}

}  // namespace vq::testing
