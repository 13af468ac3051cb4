/*
 * Covers sending named events to a target window: the rule for names, the JSON each payload
 * becomes, and the table of known events. emit takes a table row as its template argument and
 * builds the payload from the call's arguments. A RecordingEventSink keeps what was delivered, so
 * a refused send shows up as a missing entry.
 */
#include "vq/core/events.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "vq/testing/recording_event_sink.h"

namespace vq::events {
namespace {

using testing::RecordingEventSink;

TEST(EventsTest, NameRule) {
  struct Row {
    std::string name;
    bool valid;
  };
  // Letters and digits of other scripts are valid, as are - / : and _, but a dot, a space or
  // ill-formed UTF-8 is not.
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
  ASSERT_TRUE(emit<kReaderCommand>(sink, "say \"hi\"\\\n\x01"));
  ASSERT_TRUE(emit<kReaderReload>(sink));
  ASSERT_TRUE(emit<kAssistantProgress>(sink, true, 0, 1));
  ASSERT_TRUE(emit<kRehearsalSaved>(sink, -7));
  // Calls the lower layer directly to try names that are in no table row.
  EXPECT_FALSE(detail::send(sink, "bad name", Target::kMain, text_payload("x")));
  EXPECT_FALSE(detail::send(sink, "", Target::kMain, nullptr));

  const auto sent = sink.emitted();
  // The two refused sends left nothing behind.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].target, "reader");
  EXPECT_EQ(sent[0].payload.dump(), R"("say \"hi\"\\\n\u0001")");
  EXPECT_TRUE(sent[1].payload.is_null());
  // Keys keep the order loading, done, total instead of being sorted.
  EXPECT_EQ(sent[2].payload.dump(), R"({"loading":true,"done":0,"total":1})");
  EXPECT_EQ(sent[3].target, "main");
  EXPECT_EQ(sent[3].payload.dump(), "-7");
}

// A row with a bad name would fail only when first sent; two rows for one delivery would be one too many.
TEST(EventsTest, EveryRowHasAValidNameAndItsOwnTarget) {
  std::set<std::pair<std::string_view, Target>> seen;
  for (const SentEvent& row : kSentEvents) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(check_event_name(row.name));
    // The pair is the key, so one name may go to two different targets.
    EXPECT_TRUE(seen.insert({row.name, row.target}).second) << "listed twice";
  }
}

}  // namespace
}  // namespace vq::events
