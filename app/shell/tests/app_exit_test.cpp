#include "app_exit.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "vq/testing/recording_event_sink.h"

namespace vq::app {
namespace {

// The first quit begins the exit and asks the page to flush; a second one while it waits changes
// nothing; the page's answer ends the loop with the first code.
TEST(FlushThenQuitTest, TheFirstQuitAsksThePageOnceAndItsAnswerEndsTheLoopWithItsCode) {
  testing::RecordingEventSink events;
  int n_begun = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<int> ended;  // guarded by mutex
  FlushThenQuit quit(
      events, [&n_begun] { ++n_begun; },
      [&](int code) {
        {
          std::lock_guard lock(mutex);
          ended = code;
        }
        changed.notify_all();
      });

  quit.begin(3);
  quit.begin(4);
  EXPECT_EQ(n_begun, 1);
  ASSERT_EQ(events.emitted().size(), 1u);
  EXPECT_EQ(events.emitted()[0].target, "main");
  EXPECT_EQ(events.emitted()[0].event, "flush-pending");

  quit.flushed();
  std::unique_lock lock(mutex);
  // The bound only keeps a broken quit from hanging the suite; nothing is asserted about the time.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return ended.has_value(); }));
  EXPECT_EQ(*ended, 3);
}

}  // namespace
}  // namespace vq::app
