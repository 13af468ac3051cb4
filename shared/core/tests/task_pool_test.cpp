#include "vq/core/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace vq {
namespace {

// More long tasks than any pool has threads all run at once, and the pool beside them stays free.
TEST(TaskThreadsTest, LongTasksRunSideBySideAndLeaveThePoolFree) {
  constexpr int kLong = 6;
  TaskThreads long_tasks("test-long");
  TaskPool workers("test-workers", 1);
  std::latch all_started(kLong);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < kLong; ++i) {
    long_tasks.post([&all_started, released] {
      all_started.count_down();
      released.wait();
    });
  }
  all_started.wait();
  std::promise<void> answered;
  workers.post([&answered] { answered.set_value(); });
  answered.get_future().wait();
  EXPECT_FALSE(long_tasks.wait_idle(std::chrono::milliseconds(0)));
  release.set_value();
  EXPECT_TRUE(long_tasks.wait_idle(std::chrono::seconds(30)));
  EXPECT_TRUE(workers.wait_idle(std::chrono::seconds(30)));
}

// Stopped while it waits, the loop ends at once and runs no further step.
TEST(PeriodicTaskTest, StopEndsTheWaitAndNoStepFollows) {
  std::atomic<int> steps{0};
  std::promise<void> first;
  PeriodicTask task("test-periodic", std::chrono::milliseconds(0), std::chrono::hours(6), [&] {
    if (steps++ == 0) first.set_value();
  });
  first.get_future().wait();
  task.stop();
  EXPECT_TRUE(task.wait_ended(std::chrono::seconds(30)));
  EXPECT_EQ(steps.load(), 1);
}

}  // namespace
}  // namespace vq
