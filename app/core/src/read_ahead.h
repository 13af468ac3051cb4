#pragma once
// ReadAhead: runs `read(0)`, `read(1)`, … `read(count - 1)` on a few threads, ahead of one caller who
// takes the results in that order. Reading, checking and folding document files is most of the cost
// of a first listing or a first search and needs nothing of the database, so the caller keeps its
// own work in order while the files are read in parallel; a caller that would wait reads the next
// file itself, so its idle time is not lost. Short lists are read inline: threads would cost more
// than they save. At most a small window of results waits for the caller, which bounds the
// memory. `read` must be safe to call from several threads at once.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "vq/base/thread_name.h"

namespace vq::app {

// Lists shorter than this are read on the caller's thread.
inline constexpr size_t kReadAheadParallelFrom = 32;

// Four threads already keep one disk and the caller busy; more only crowd the machine the page is
// starting on.
inline size_t parallel_readers() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores == 0 ? 1 : cores, 1, 4);
}

template <class T>
class ReadAhead {
 public:
  ReadAhead(size_t count, std::function<T(size_t)> read) : count_(count), read_(std::move(read)) {
    size_t readers = parallel_readers();
    if (count_ < kReadAheadParallelFrom || readers < 2) return;
    window_.resize(readers * 4);
    readers_.reserve(readers);
    for (size_t i = 0; i < readers; ++i)
      readers_.emplace_back([this] {
        set_current_thread_name("vq-read-ahead");
        read_loop();
      });
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {  // stops the readers; what they hold is dropped
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    readers_.clear();  // joins
  }

  // The next result in order; none once all `count` were taken.
  std::optional<T> next() {
    if (taken_ >= count_) return std::nullopt;
    size_t index = taken_++;
    if (readers_.empty()) return read_(index);
    std::unique_lock lock(mutex_);
    auto& slot = window_[index % window_.size()];
    while (!slot.has_value()) {
      if (claimed_ < count_ && claimed_ < done_ + window_.size()) {
        read_one(lock);
        continue;
      }
      caller_waits_for_ = index;
      ready_.wait(lock);
    }
    caller_waits_for_ = kNobody;
    std::optional<T> out = std::move(slot);
    slot.reset();
    done_ = index + 1;
    if (readers_waiting_ > 0) room_.notify_all();
    return out;
  }

 private:
  static constexpr size_t kNobody = static_cast<size_t>(-1);

  // A hand-off wakes the other side only when it waits: waking costs more than most reads.
  void read_loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      while (!stopping_ && claimed_ < count_ && claimed_ >= done_ + window_.size()) {
        ++readers_waiting_;
        room_.wait(lock);
        --readers_waiting_;
      }
      if (stopping_ || claimed_ >= count_) return;
      read_one(lock);
    }
  }

  // Claims the next index, reads it unlocked and puts the result in its slot; the window has room.
  void read_one(std::unique_lock<std::mutex>& lock) {
    size_t index = claimed_++;
    lock.unlock();
    T result = read_(index);
    lock.lock();
    window_[index % window_.size()].emplace(std::move(result));
    if (caller_waits_for_ == index) ready_.notify_one();
  }

  const size_t count_;
  const std::function<T(size_t)> read_;
  size_t taken_ = 0;  // results handed to the caller; the caller's thread only

  std::mutex mutex_;
  std::condition_variable ready_;  // the caller waits here for the result caller_waits_for_
  std::condition_variable room_;   // readers wait here for a free slot
  size_t caller_waits_for_ = kNobody;
  size_t readers_waiting_ = 0;
  size_t claimed_ = 0;  // indexes a reader has started on
  size_t done_ = 0;     // results handed out, as the readers see it
  bool stopping_ = false;
  std::vector<std::optional<T>> window_;  // slot i % size for index i
  std::vector<std::jthread> readers_;
};

}  // namespace vq::app
