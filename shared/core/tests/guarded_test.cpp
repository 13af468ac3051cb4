/*
 * Checks that a value behind a lock becomes unusable once a holder leaves by an exception, and
 * that a task pool outlives tasks that throw. The state is sticky: later lock, try_lock and with
 * calls fail instead of handing out a half-changed value.
 */
#include "vq/core/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "vq/core/task_pool.h"

namespace vq {
namespace {

TEST(GuardedTest, HolderThatThrowsPoisonsTheLock) {
  Guarded<std::vector<int>> state;
  ASSERT_TRUE(state.with([](auto& v) { v.push_back(1); }));
  try {
    auto locked = state.lock();
    ASSERT_TRUE(locked);
    (*locked)->push_back(2);
    throw std::runtime_error("task failed half-way");
  } catch (const std::runtime_error&) {
  }
  // Unwinding has destroyed the holder by now, so the lock is free; the refusals below come from
  // the poisoning, not from contention.
  EXPECT_TRUE(state.poisoned());
  auto again = state.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "poisoned lock: another task failed inside");
  EXPECT_FALSE(state.try_lock().has_value());
}

TEST(GuardedTest, WithTurnsAnExceptionIntoThePoisonedFailure) {
  Guarded<int> state(0);
  auto r = state.with([](int&) -> int { throw std::logic_error("boom"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "poisoned lock: another task failed inside");
  EXPECT_FALSE(state.with([](int& v) { return v; }));
}

TEST(GuardedTest, NormalExitAndCaughtExceptionsInsideDoNotPoison) {
  Guarded<int> state(0);
  {
    auto locked = state.lock();
    try {
      throw std::runtime_error("handled inside");
    } catch (...) {
    }
    **locked = 5;
  }
  // The exception was caught while the holder was still alive, so the holder's own scope ended
  // normally.
  EXPECT_FALSE(state.poisoned());
  EXPECT_EQ(*state.with([](int& v) { return v; }), 5);
}

TEST(GuardedTest, TryLockFailsWhileHeld) {
  Guarded<int> state(0);
  auto held = state.lock();
  std::thread other([&] { EXPECT_FALSE(state.try_lock().has_value()); });
  other.join();
}

TEST(TaskPoolTest, RunsEveryTaskAndSurvivesThrowingOnes) {
  // Declared outside the pool's scope because the tasks refer to it. Reading it after that scope
  // relies on the pool finishing its queue before it is gone.
  Guarded<int> count(0);
  {
    TaskPool pool("test", 4);
    for (int i = 0; i < 100; ++i) {
      pool.post([&, i] {
        if (i % 10 == 0) throw std::runtime_error("task failure is logged");
        (void)count.with([](int& c) { ++c; });
      });
    }
  }
  // Of the indices 0 to 99, the ten multiples of 10 throw before they count.
  EXPECT_EQ(*count.with([](int& c) { return c; }), 90);
}

}  // namespace
}  // namespace vq
