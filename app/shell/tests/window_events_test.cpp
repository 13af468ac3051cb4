/*
 * Checks which event names are accepted, then sends one event through each emit helper into a
 * recording sink and reads them back. The indexes in the second test follow the order of the
 * sends.
 */
#include "vq/app_shell/window_events.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::app {
namespace {

TEST(WindowEventsTest, EventNames) {
  struct Row {
    std::string name;
    bool valid;
  };
  // Letters and digits outside ASCII pass, while empty text, a space, a dot and a lone 0xff byte,
  // which is not valid UTF-8, do not.
  const Row rows[] = {
      {"reader-reload", true}, {"a/b:c_d", true},   {"ñandú-42", true}, {"٣", true}, {"", false},
      {"two words", false},    {"dot.name", false}, {"\xff", false},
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

TEST(WindowEventsTest, PayloadsAndTargets) {
  RecordingEventSink sink;
  ASSERT_TRUE(emit_text_to(sink, "reader", "reader-command", "say \"hi\"\\\n\x01"));
  ASSERT_TRUE(emit_empty_to(sink, "reader", "reader-reload"));
  ASSERT_TRUE(emit_bool_to(sink, "main", true));
  nlohmann::ordered_json level = nlohmann::ordered_json::object();
  level["speaking"] = false;
  level["dbfs"] = nullptr;
  level["dropped"] = 3;
  ASSERT_TRUE(emit_json_to(sink, "main", "audio-level", level));
  ASSERT_TRUE(emit_number_to_main(sink, "rehearsal-saved", -7));
  // The refused name must record nothing, so six sends leave five events.
  EXPECT_FALSE(emit_text_to(sink, "main", "bad name", "x"));

  const auto sent = sink.emitted();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].payload.get<std::string>(), "say \"hi\"\\\n\x01");
  EXPECT_EQ(sent[0].payload.dump(), R"("say \"hi\"\\\n\u0001")");
  EXPECT_TRUE(sent[1].payload.is_null());
  // The helper was given no event name; it supplies this one itself.
  EXPECT_EQ(sent[2].event, "audio-no-sound");
  // The keys went in as speaking, dbfs, dropped and come out in alphabetical order.
  EXPECT_EQ(sent[3].payload.dump(), R"({"dbfs":null,"dropped":3,"speaking":false})");
  EXPECT_EQ(sent[4].target, "main");
  EXPECT_EQ(sent[4].payload.dump(), "-7");
}

}  // namespace
}  // namespace vq::app
