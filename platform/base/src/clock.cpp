/*
 * Reads the kernel clocks for production code and moves the manual clock's three readings for
 * tests.
 */
#include "vq/base/clock.h"

#include <time.h>

namespace vq {
namespace {

std::chrono::nanoseconds read_clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class SystemClock final : public Clock {
 public:
  int64_t wall_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(read_clock(CLOCK_REALTIME)).count();
  }
  std::chrono::nanoseconds monotonic() const override { return read_clock(CLOCK_MONOTONIC); }
  std::chrono::nanoseconds boottime() const override { return read_clock(CLOCK_BOOTTIME); }
};

}  // namespace

int64_t Clock::unix_seconds() const {
  int64_t ms = wall_ms();
  // Whole seconds are cut, not rounded: 1999 ms gives 1.
  return ms < 0 ? 0 : ms / 1000;
}

Clock& system_clock() {
  // Built on the first call, which C++ makes safe between threads.
  static SystemClock clock;
  return clock;
}

int64_t unix_now() { return system_clock().unix_seconds(); }

void ManualClock::advance(std::chrono::nanoseconds d) {
  // The wall clock takes whole milliseconds only: advancing by 1.5 ms adds 1 here but 1,500,000 ns
  // to the other two.
  wall_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  mono_ns_ += d.count();
  boot_ns_ += d.count();
}

}  // namespace vq
