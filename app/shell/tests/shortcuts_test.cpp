/*
 * Applies sets of shortcut texts to a fake facility and checks the returned texts, the errors and
 * the events that key presses emit. The fixture keeps the facility and the recorded hotkeys
 * between calls to apply, so within one test each call starts from what the previous one left. The
 * order of the steps in the failure test therefore matters.
 */
#include "vq/app_shell/shortcuts.h"

#include <gtest/gtest.h>

#include "vq/platform/fake_global_shortcuts.h"
#include "vq/testing/recording_event_sink.h"

namespace vq::app {
namespace {

using platform::FakeGlobalShortcuts;

// The pieces join into one JSON object of nine actions. Their order counts: the failure test
// expects exactly start, pause and stop to be recorded when faster fails.
constexpr const char* kDefaults =
    R"({"start": "Ctrl+Alt+S", "pause": "Ctrl+Alt+P", "stop": "Ctrl+Alt+X", "faster": "Ctrl+Alt+Up",)"
    R"( "slower": "Ctrl+Alt+Down", "back": "Ctrl+Alt+Left", "forward": "Ctrl+Alt+Right",)"
    R"( "nextSection": "Ctrl+Alt+PageDown", "previousSection": "Ctrl+Alt+PageUp"})";

struct ShortcutsApplyTest : ::testing::Test {
  CommandResult apply(const std::string& shortcuts) {
    // The argument is spliced in unquoted and the parse result is dereferenced unchecked, so it
    // must be valid JSON by itself.
    payload = *json::parse(R"({"shortcuts": )" + shortcuts + "}");
    return shortcuts_apply(facility, registered, CommandArgs("shortcuts_apply", payload));
  }
  size_t recorded() { return (*registered.hotkeys.lock())->size(); }
  FakeGlobalShortcuts facility;
  Registered registered;
  json::Value payload;
};

TEST_F(ShortcutsApplyTest, DefaultsRegisterNineAndPressesEmitTheActionName) {
  auto r = apply(kDefaults);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->dump(), json::to_nlohmann(*json::parse(kDefaults)).dump());
  EXPECT_EQ(facility.registered.size(), 9u);
  EXPECT_EQ(recorded(), 9u);

  testing::RecordingEventSink sink;
  uint32_t next = facility.id_of("Ctrl+Alt+PageDown");
  on_global_shortcut(registered, sink, next, false);
  EXPECT_TRUE(sink.emitted().empty()) << "releases do nothing";
  on_global_shortcut(registered, sink, next, true);
  // An id with no recorded action emits nothing, so the single event expected below comes from the
  // press before it.
  on_global_shortcut(registered, sink, 999, true);
  ASSERT_EQ(sink.emitted().size(), 1u);
  EXPECT_EQ(sink.emitted()[0].target, "*");
  EXPECT_EQ(sink.emitted()[0].event, "shortcut");
  EXPECT_EQ(sink.emitted()[0].payload, "nextSection");
}

TEST_F(ShortcutsApplyTest, NormalisedTextsAreWhatIsRegistered) {
  std::string lower = kDefaults;
  // 10 is the length of "Ctrl+Alt+S"; the replacement differs in case, spacing and modifier order,
  // yet must come back in the standard form.
  lower.replace(lower.find("Ctrl+Alt+S"), 10, "alt + CTRL + s");
  auto r = apply(lower);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["start"], "Ctrl+Alt+S");
}

TEST_F(ShortcutsApplyTest, FailuresAndWhatStaysRegistered) {
  ASSERT_TRUE(apply(kDefaults));
  std::string clash = kDefaults;
  // The lower-case text equals forward's only after normalising, so this also shows that
  // duplicates are compared in normalised form.
  clash.replace(clash.find("Ctrl+Alt+Left"), 13, "ctrl+alt+right");
  EXPECT_EQ(apply(clash).error().message, "back and forward share a shortcut");
  EXPECT_EQ(facility.registered.size(), 9u) << "validation failure leaves the registration";

  std::string tenth = std::string(kDefaults);
  // Inserts just before the closing brace, which is the last character.
  tenth.insert(tenth.size() - 1, R"(, "zoom": "Ctrl+Alt+Z")");
  // rfind with position 0 can match only at the start, so this checks a prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(apply(tenth).error().message.rfind(
                "invalid args `shortcuts` for command `shortcuts_apply`: unknown field `zoom`", 0),
            0u);

  facility.unparsable = "Ctrl+Alt+Up";
  EXPECT_EQ(apply(kDefaults).error().message, "faster: not a valid shortcut");
  EXPECT_EQ(recorded(), 3u) << "actions before the failing one stay";
  facility.unparsable.clear();

  facility.held_elsewhere = "Ctrl+Alt+Down";
  // Unlike the unparsable text above, which left three actions recorded, a refused registration
  // must leave nothing, neither in the facility nor in the record.
  EXPECT_EQ(apply(kDefaults).error().message, "slower: the combination is held by another program");
  EXPECT_TRUE(facility.registered.empty());
  EXPECT_EQ(recorded(), 0u);
  facility.held_elsewhere.clear();

  facility.fail_unregister = true;
  EXPECT_EQ(apply(kDefaults).error().message, "cannot release the keys");
  facility.fail_unregister = false;

  // Kept last because recorded() dereferences the lock result unchecked and could not be used
  // after this.
  registered.hotkeys.poison_for_testing();
  EXPECT_EQ(apply(kDefaults).error().message, "poisoned lock: another task failed inside");
  testing::RecordingEventSink sink;
  on_global_shortcut(registered, sink, 1, true);
  EXPECT_TRUE(sink.emitted().empty());
}

}  // namespace
}  // namespace vq::app
