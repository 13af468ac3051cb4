// The program's tables with the library, reading, audio, follow, rehearsal and account bodies
// plugged in, over a store made by the real set-up in a temporary HOME: a page call reaches the body
// and its data.
#include <algorithm>

#include "program_fixture_for_testing.h"

namespace vq::app {
namespace {

using WiringTest = ProgramFixtureForTesting;

// Each call runs against the one store the fixture keeps, so the steps build on each other:
// refused while signed out, then a user is set, then a script is created and found again.
TEST_F(WiringTest, PageCallsReachTheLibraryBodies) {
  // Nobody signed in: the library's own answer, not the router's.
  auto signed_out = call("scripts_list", R"({"query":""})");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message, "sign_in_required");

  // The user is set straight on the library's state, without any sign-in call, which is the one
  // change between the refused scripts_list above and the accepted one below.
  ASSERT_TRUE(states_->get(states::kLibrary)->set_user(std::string("u1")));
  auto created = call("script_create", R"({"title":"Talk","body":"Hello there"})");
  ASSERT_TRUE(created) << created.error().message;
  auto listed = call("scripts_list", R"({"query":""})");
  ASSERT_TRUE(listed) << listed.error().message;
  // Searching the dumped text keeps the check free of the list's exact shape; the title can be
  // there only if both calls work on the same data.
  EXPECT_NE(listed.value().dump().find("Talk"), std::string::npos);

  struct Row {
    const char* name;
    const char* payload;
    const char* window = "main";
  };
  // These rows check that a body answers, not what it answers. The window matters for
  // reader_state, which is called as the reader; the others keep the default "main".
  const Row answered[] = {{"prefs_get", "{}"},
                          {"profiles_list", "{}"},
                          {"documents_info", "{}"},
                          {"stats_get", "{}"},
                          {"reader_state", "{}", "reader"},
                          {"monitors", "{}"},
                          {"script_sections", R"({"body":"# A\ntext"})"},
                          {"account_status", "{}"},
                          {"privacy_status", "{}"}};
  for (const Row& row : answered) {
    // The rows share one EXPECT line, so the trace is what tells which call failed.
    SCOPED_TRACE(row.name);
    auto r = call(row.name, row.payload, row.window);
    EXPECT_TRUE(r) << r.error().message;
  }
  // The audio bodies reach the state registered under "AudioState".
  auto devices = call("audio_devices", "{}");
  ASSERT_TRUE(devices) << devices.error().message;
  EXPECT_EQ(devices.value().dump(), "[]");
  EXPECT_TRUE(call("audio_stop", "{}"));
}

// The user changes between the two reads: "main" read as u1, "about" as u2. The write as u2 is
// refused because the read made by "about" does not count for the window that writes.
TEST_F(WiringTest, APreferenceWriteCountsOnlyTheReadOfItsOwnWindow) {
  auto library = states_->get(states::kLibrary);
  ASSERT_TRUE(library->set_user(std::string("u1")));
  ASSERT_TRUE(call("prefs_get", "{}"));
  ASSERT_TRUE(library->set_user(std::string("u2")));
  ASSERT_TRUE(call("prefs_get", "{}", "about"));
  auto refused = call("prefs_set", R"({"prefs":{"locale":"en","theme":"dark"}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kPrefsNotRead);
  // The same write is accepted once its own window has read again, so the payload was not the
  // reason for the refusal.
  ASSERT_TRUE(call("prefs_get", "{}"));
  auto stored = call("prefs_set", R"({"prefs":{"locale":"en","theme":"dark"}})");
  EXPECT_TRUE(stored) << stored.error().message;
}

// The body makes no page call, so the recorded "keep_ready reader" comes from the fixture's
// set-up: exactly one, with no reader window as a result.
TEST_F(WiringTest, AReaderPageIsKeptLoadedAheadWithoutMakingAReading) {
  const auto calls = shell_.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "keep_ready reader"), 1);
  EXPECT_FALSE(shell_.has_window("reader"));
}

TEST_F(WiringTest, FollowAndRehearsalCallsReachTheirBodies) {
  struct Row {
    const char* name;
    const char* payload;
    const char* answer;  // the JSON answer, or the failure text when it starts with "!"
  };
  const Row signed_out[] = {
      {"rehearsal_settings", "{}", "!sign_in_required"},
      {"reading_counts", "{}", "!sign_in_required"},
      {"rehearsal_get", R"({"id":1})", "!sign_in_required"},
      // The argument is read before the user.
      {"rehearsal_get", "{}",
       "!invalid args `id` for command `rehearsal_get`: command rehearsal_get missing required key id"},
      // A stop without a session changes nothing.
      {"follow_stop", "{}", "null"},
  };
  // The order of rows matters: rehearsal_settings answers true, rehearsal_set_enabled stores
  // false, and the second rehearsal_settings must show it. Ids show two separate checks: 1.5 or
  // "4" fails as an argument, 0 has the right type but is "invalid id", and 4 is valid but not
  // found.
  const Row signed_in[] = {
      {"follow_start", "{}",
       "!invalid args `modelId` for command `follow_start`: command follow_start missing required key "
       "modelId"},
      {"follow_start", R"({"modelId":"fastconformer-en","scriptId":"7"})", "!invalid args `scriptId`"},
      {"follow_start", R"({"modelId":"no-such-model"})", "!no_model"},
      {"follow_start", R"({"modelId":"gemma-4-e2b"})", "!no_model"},
      {"follow_start", R"({"modelId":"fastconformer-en"})", "!no_model"},  // not downloaded
      {"follow_stop", "{}", "null"},
      {"recognition_lang", R"({"interfaceLocale":"es-MX","scriptId":null})", R"("es")"},
      {"recognition_lang", R"({"interfaceLocale":"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"})",
       "!locale too long"},
      {"rehearsal_settings", "{}", R"({"enabled":true,"items":[]})"},
      {"rehearsal_set_enabled", "{}",
       "!invalid args `enabled` for command `rehearsal_set_enabled`: command "
       "rehearsal_set_enabled missing required key enabled"},
      {"rehearsal_set_enabled", R"({"enabled":1})", "!invalid args `enabled`"},
      {"rehearsal_set_enabled", R"({"enabled":false})", "null"},
      {"rehearsal_settings", "{}", R"({"enabled":false,"items":[]})"},
      {"rehearsal_list", "{}", "[]"},
      {"rehearsal_get", R"({"id":0})", "!invalid id"},
      {"rehearsal_get", R"({"id":1.5})", "!invalid args `id`"},
      {"rehearsal_get", R"({"id":4})", "!rehearsal not found"},
      {"rehearsal_feedback", R"({"id":"4"})", "!invalid args `id`"},
      {"rehearsal_feedback", R"({"id":4})", "!rehearsal not found"},
      {"script_readings", "{}", "!invalid args `scriptId`"},
      {"script_readings", R"({"scriptId":0})", "!invalid id"},
      {"script_readings", R"({"scriptId":3})", "[]"},
      {"reading_counts", "{}", "[]"},
      {"rehearsal_delete", R"({"id":0})", "!invalid id"},
      {"rehearsal_delete", R"({"id":4})", "!rehearsal not found"},
      {"rehearsal_delete_all", "{}", "0"},
  };
  // An ASSERT leaves just this lambda, so a failing row does not stop the rows after it.
  auto check = [this](const Row& row) {
    SCOPED_TRACE(std::string(row.name) + " " + row.payload);
    auto r = call(row.name, row.payload);
    if (row.answer[0] == '!') {
      ASSERT_FALSE(r) << r.value().dump();
      // rfind from position 0 is a prefix test, and + 1 skips the "!". The row "!invalid args
      // `id`" thus accepts any longer message that starts with those words.
      EXPECT_EQ(r.error().message.rfind(row.answer + 1, 0), 0u) << r.error().message;
    } else {
      ASSERT_TRUE(r) << r.error().message;
      // Successful answers must match the dumped JSON exactly, which is why a string answer
      // carries its quotes, as in "es", and an empty one is null.
      EXPECT_EQ(r.value().dump(), row.answer);
    }
  };
  // These rows need the state without a user, so they must run before set_user below.
  for (const Row& row : signed_out) check(row);
  ASSERT_TRUE(states_->get(states::kLibrary)->set_user(std::string("u1")));
  // follow_start checks the model before the reader's script, which is still empty here.
  for (const Row& row : signed_in) check(row);
}

}  // namespace
}  // namespace vq::app
