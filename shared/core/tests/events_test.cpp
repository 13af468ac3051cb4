#include "vq/core/events.h"

#include <gtest/gtest.h>

#include <string>

#include "vq/testing/recording_event_sink.h"

namespace vq::events {
namespace {

using testing::RecordingEventSink;

TEST(EventsTest, NameRule) {
  struct Row {
    std::string name;
    bool valid;
  };
  const Row rows[] = {
      {"reader-reload", true},
      {"a/b:c_d", true},
      {"deep-link://new-url", true},
      {"ñandú-42", true},
      {"é", true},
      {"٣", true},
      {"", false},
      {"two words", false},
      {"dot.name", false},
      {"\xff", false},
      {"a\xC3", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = check_event_name(row.name);
    EXPECT_EQ(r.has_value(), row.valid);
    if (!r) {
      EXPECT_EQ(r.error().message, "invalid event name `" + row.name + "`");
    }
  }
}

TEST(EventsTest, PayloadsAndTargets) {
  RecordingEventSink sink;
  ASSERT_TRUE(emit_text_to(sink, kReader, "reader-command", "say \"hi\"\\\n\x01"));
  ASSERT_TRUE(emit_empty_to(sink, kReader, "reader-reload"));
  ASSERT_TRUE(emit_json_to(sink, kMain, kAssistantProgress, assistant_progress_payload(true, 0, 1)));
  ASSERT_TRUE(emit_number_to_main(sink, "rehearsal-saved", -7));
  EXPECT_FALSE(emit_text_to(sink, kMain, "bad name", "x"));
  EXPECT_FALSE(emit_json_to(sink, kMain, "", nullptr));

  const auto sent = sink.emitted();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].target, "reader");
  EXPECT_EQ(sent[0].payload.dump(), R"("say \"hi\"\\\n\u0001")");
  EXPECT_TRUE(sent[1].payload.is_null());
  EXPECT_EQ(sent[2].payload.dump(), R"({"loading":true,"done":0,"total":1})");
  EXPECT_EQ(sent[3].target, "main");
  EXPECT_EQ(sent[3].payload.dump(), "-7");
}

}  // namespace
}  // namespace vq::events
