#pragma once
// Clock: the one source of time. Production code takes a Clock&; tests pass a ManualClock and move
// time forward themselves, so no test sleeps or measures real time.
// Any thread may call a Clock; ManualClock is guarded by an atomic per reading.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vq {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time since 1970 in milliseconds (negative before 1970).
  virtual int64_t wall_ms() const = 0;
  // Monotonic time that stops during suspend (CLOCK_MONOTONIC).
  virtual std::chrono::nanoseconds monotonic() const = 0;
  // Monotonic time that keeps counting across suspend (CLOCK_BOOTTIME): for expiry windows.
  virtual std::chrono::nanoseconds boottime() const = 0;

  // Whole seconds since 1970; 0 for a clock set before 1970.
  int64_t unix_seconds() const;
};

// The system's clocks.
Clock& system_clock();

// Whole seconds since 1970 from the system clock; 0 before 1970.
int64_t unix_now();

class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t wall_ms = 1'700'000'000'000) : wall_ms_(wall_ms) {}
  int64_t wall_ms() const override { return wall_ms_.load(); }
  std::chrono::nanoseconds monotonic() const override { return std::chrono::nanoseconds(mono_ns_.load()); }
  std::chrono::nanoseconds boottime() const override { return std::chrono::nanoseconds(boot_ns_.load()); }

  // Moves all three clocks forward.
  void advance(std::chrono::nanoseconds d);
  // Moves the boot clock only, as a suspend does.
  void suspend_for(std::chrono::nanoseconds d) { boot_ns_ += d.count(); }
  void set_wall_ms(int64_t ms) { wall_ms_ = ms; }

 private:
  std::atomic<int64_t> wall_ms_;
  std::atomic<int64_t> mono_ns_{1'000'000'000};
  std::atomic<int64_t> boot_ns_{1'000'000'000};
};

}  // namespace vq
