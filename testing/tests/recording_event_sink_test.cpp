/*
 * Checks that a wait on the sink ends through an event from another thread, and fails when the
 * event never comes.
 */
#include "vq/testing/recording_event_sink.h"

#include <gtest/gtest.h>

#include <thread>

namespace vq::testing {
namespace {

bool has_event(const std::vector<RecordingEventSink::Emitted>& emitted, const std::string& name) {
  for (const auto& e : emitted)
    if (e.event == name) return true;
  return false;
}

TEST(RecordingEventSinkTest, AWaitEndsWhenAnotherThreadsEventArrives) {
  RecordingEventSink sink;
  std::thread sender([&] {
    // One thread sends both events, so their order is fixed and the indexes checked below hold.
    sink.emit_to("main", "first", 1);
    sink.emit_all("second", nullptr);
  });
  // Passes whether the events come before or during the wait. Waiting for the second one means the
  // first is recorded too.
  EXPECT_TRUE(sink.wait_for([](const auto& e) { return has_event(e, "second"); }));
  sender.join();
  const auto emitted = sink.emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].target, "main");
  EXPECT_EQ(emitted[1].target, "*");
  // What never comes is reported once the limit passes.
  EXPECT_FALSE(
      sink.wait_for([](const auto& e) { return has_event(e, "third"); }, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace vq::testing
