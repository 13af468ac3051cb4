#pragma once
// ReaderState: the long-lived record of the reading in progress (the kind of reading session, the
// script being read and the reader settings), and ReaderStateCell, the one lock around it.
// The lock is held only to copy or store, never across a window request or an event. Any thread
// may use the cell; the record itself belongs to whoever holds the lock.

#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "vq/app_core/profile_settings.h"
#include "vq/app_core/script_index.h"
#include "vq/base/result.h"
#include "vq/core/guarded.h"

namespace vq::app {

inline constexpr size_t kReaderScriptMaxBytes = kScriptBodyMaxBytes;

// The reader window's size per mode: a strip across the screen, or a floating card.
struct ReaderWindowSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
inline constexpr ReaderWindowSize kStripWindowSize{800, 220};
inline constexpr ReaderWindowSize kFloatingWindowSize{520, 320};

enum class SessionKind : uint8_t {
  kOpen,       // a reading scrolled by speed
  kFollowing,  // a reading followed by voice
};

struct ReadingSession {
  SessionKind kind = SessionKind::kOpen;
  std::chrono::nanoseconds start{0};  // monotonic instant (Clock::monotonic)
  uint64_t furthest = 0;              // largest follower position; Following only

  bool operator==(const ReadingSession&) const = default;
};

// mode strip, monitor none, 800 x 220, font 28, "#f5f5f7", 100 %, no highlight, hybrid, band,
// 60 px/s, 3 s countdown, elapsed timer, 5 min limit, pause on hover, hidden from capture.
ReaderSettings initial_reader_settings();

struct ReaderState {
  std::optional<ReadingSession> session;
  std::string script;
  ReaderSettings settings = initial_reader_settings();

  // Starts an Open session at `now` when there is none; an existing session keeps its start.
  void start_reading(std::chrono::nanoseconds now);
  // Open becomes Following with the same start and furthest 0; none and Following stay.
  void begin_following();
  // Following only: furthest = max(furthest, position).
  void raise_furthest(uint64_t position);
  // Takes the session out, leaving none.
  std::optional<ReadingSession> end_reading();
};

// The lock around ReaderState. Unlike Guarded, it also lets reader_close take the session after a
// holder failed, so a broken lock never keeps a reading from ending.
class ReaderStateCell {
 public:
  ReaderStateCell() = default;
  ReaderStateCell(const ReaderStateCell&) = delete;
  ReaderStateCell& operator=(const ReaderStateCell&) = delete;

  // Runs `f(ReaderState&)` under the lock; fails with the poisoned-lock text once a holder threw,
  // and an exception from `f` poisons the lock and is reported the same way.
  template <class F>
  auto with(F&& f) -> Result<std::invoke_result_t<F, ReaderState&>> {
    using R = std::invoke_result_t<F, ReaderState&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return poisoned_lock_error();
    try {
      if constexpr (std::is_void_v<R>) {
        f(state_);
        return ok();
      } else {
        return f(state_);
      }
    } catch (...) {
      poisoned_ = true;
      return poisoned_lock_error();
    }
  }

  // As `with`, but also when the lock is poisoned; `f` must not throw.
  template <class F>
  auto with_even_if_poisoned(F&& f) -> std::invoke_result_t<F, ReaderState&> {
    std::lock_guard lock(mutex_);
    return f(state_);
  }

  void poison_for_testing() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  ReaderState state_;      // guarded by mutex_
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace vq::app
