#include "vq/core/events.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vq::events {
namespace {

TEST(EventsTest, PayloadsAndTwoWindowOrder) {
  EXPECT_EQ(speech_follow_payload(FollowState::kImprovising, 12, true).dump(),
            R"({"state":"improvising","position":12,"relocated":true})");
  EXPECT_EQ(model_progress_payload("parakeet-v3", 5, 10).dump(),
            R"({"id":"parakeet-v3","downloaded":5,"total":10})");
  EXPECT_EQ(assistant_progress_payload(true, 0, 1).dump(), R"({"loading":true,"done":0,"total":1})");
  EXPECT_EQ(audio_level_payload(-42.5f, true, 3).dump(), R"({"dbfs":-42.5,"speaking":true,"dropped":3})");
  EXPECT_EQ(audio_level_payload(NAN, false, 0).dump(), R"({"dbfs":null,"speaking":false,"dropped":0})");
  EXPECT_EQ(audio_level_payload(-INFINITY, false, 0)["dbfs"], nullptr);

  RecordingEventSink sink;
  std::vector<std::string> follow;
  emit_update_status(sink, {{"state", "idle"}});
  emit_audio_no_sound(sink, true);
  emit_audio_failed(sink);
  emit_gate_change(sink, true, [&](bool speaking) { follow.push_back(speaking ? "gate on" : "gate off"); });
  emit_number_to_main(sink, kRehearsalSaved, 7);
  std::vector<std::string> order;
  for (const auto& e : sink.emitted()) order.push_back(e.target + " " + e.event);
  EXPECT_EQ(order,
            (std::vector<std::string>{"about update-status", "main update-status", "main audio-no-sound",
                                      "reader audio-no-sound", "main audio-failed", "reader audio-failed",
                                      "reader speech-gate", "main audio-gate", "main rehearsal-saved"}));
  EXPECT_EQ(follow, std::vector<std::string>{"gate on"});
  EXPECT_EQ(sink.emitted().back().payload, 7);
}

TEST(EventsTest, NameRule) {
  for (auto name : {"account-status", "deep-link://new-url", "a_b", "x1"})
    EXPECT_TRUE(valid_event_name(name)) << name;
  for (auto name : {"", "a b", "é", "a.b"}) EXPECT_FALSE(valid_event_name(name)) << name;
}

}  // namespace
}  // namespace vq::events
