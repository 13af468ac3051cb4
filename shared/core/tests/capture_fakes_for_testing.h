/*
 * Stores what a capture thread hands over and lets the test thread wait until enough has arrived.
 * Both recorders can number their entries from one shared counter, so a test can compare when
 * samples and events came in. That counter is a plain int attached without a lock: set it before
 * the capture starts, and let one thread feed the recorders that share it.
 */
#pragma once
// Recording sinks that a test can wait on while a capture thread feeds them.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "vq/core/audio_events.h"

namespace vq::testing {

inline constexpr auto kWaitLimit = std::chrono::seconds(20);

class RecordingAudioEvents final : public AudioEventSink {
 public:
  void accept(const AudioEvent& event) override {
    {
      // The entry and its number are added under one lock, so the same index in both vectors means
      // the same event.
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      order_.push_back(order_counter_ ? (*order_counter_)++ : 0);
    }
    changed_.notify_all();
  }
  std::vector<AudioEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until `pred(events)` holds; false after the wait limit (a hung capture).
  bool wait_until(const std::function<bool(const std::vector<AudioEvent>&)>& pred) const {
    std::unique_lock lock(mutex_);
    // The predicate runs with the mutex held, so it must look at its argument and not call back
    // into this recorder.
    return changed_.wait_for(lock, kWaitLimit, [&] { return pred(events_); });
  }
  template <class T>
  size_t count() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& e : events_) n += std::holds_alternative<T>(e) ? 1 : 0;
    return n;
  }
  void set_order_counter(int* counter) { order_counter_ = counter; }
  std::vector<int> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<AudioEvent> events_;  // guarded by mutex_
  std::vector<int> order_;          // guarded by mutex_
  int* order_counter_ = nullptr;
};

class RecordingAudioSink final : public AudioSink {
 public:
  void accept(std::span<const float> samples) override {
    {
      std::lock_guard lock(mutex_);
      // The samples are copied because the span does not own them. One entry per call keeps the
      // block boundaries visible.
      calls_.emplace_back(samples.begin(), samples.end());
      order_.push_back(order_counter_ ? (*order_counter_)++ : 0);
    }
    changed_.notify_all();
  }
  std::vector<std::vector<float>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool wait_for_calls(size_t n) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return calls_.size() >= n; });
  }
  void set_order_counter(int* counter) { order_counter_ = counter; }
  std::vector<int> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::vector<float>> calls_;  // guarded by mutex_
  std::vector<int> order_;                 // guarded by mutex_
  int* order_counter_ = nullptr;
};

}  // namespace vq::testing
