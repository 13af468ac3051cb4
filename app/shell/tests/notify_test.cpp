/*
 * Checks that notify_show trims and validates the headline, then asks for the preference, and only
 * then calls the notifier. A bad headline is an error whatever the preference says, while a
 * preference that is off or unreadable gives success with nothing shown.
 */
#include "vq/app_shell/notify.h"

#include <gtest/gtest.h>

#include "vq/platform/fake_notifier.h"

namespace vq::app {
namespace {

using platform::FakeNotifier;

TEST(NotifyShowTest, HeadlineRulesAndPreferenceGate) {
  FakeNotifier notifier;
  Result<bool> preference = true;
  auto show = [&](const std::string& headline_json) {
    // The headline is spliced in as raw JSON, so rows bring their own quotes, a bare 5 tests the
    // type, and \n in a raw string is decoded by the parser.
    auto payload = *json::parse(R"({"headline": )" + headline_json + "}");
    return notify_show(
        notifier, [&] { return preference; }, CommandArgs("notify_show", payload));
  };
  // The limit applies after trimming: these 124 characters shrink to 120 and pass, while 121
  // without spaces fail.
  std::string at_limit = "\"  " + std::string(120, 'a') + "  \"";
  struct Row {
    std::string headline;
    std::string error;       // empty: accepted
    std::string shown_body;  // empty: nothing shown
  };
  const Row rows[] = {
      {R"("  Nueva versión  ")", "", "Nueva versión"},
      {R"("   ")", "invalid headline", ""},
      {R"("")", "invalid headline", ""},
      {at_limit, "", std::string(120, 'a')},
      {"\"" + std::string(121, 'a') + "\"", "invalid headline", ""},
      {R"("line\nbreak")", "invalid headline", ""},
      {R"("tab\tinside")", "invalid headline", ""},
      {R"("break at end\n")", "", "break at end"},
      {"5", "invalid args `headline` for command `notify_show`: invalid type: integer `5`, expected a string",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.headline);
    notifier.shown.clear();
    auto r = show(row.headline);
    if (row.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_TRUE(r->is_null());
      ASSERT_EQ(notifier.shown.size(), 1u);
      EXPECT_EQ(notifier.shown[0].first, "Velmora Quilex");
      EXPECT_EQ(notifier.shown[0].second, row.shown_body);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, row.error);
      EXPECT_TRUE(notifier.shown.empty());
    }
  }

  notifier.shown.clear();
  preference = false;
  EXPECT_TRUE(show(R"("hello")"));
  EXPECT_EQ(show(R"("")").error().message, "invalid headline") << "the check comes before the preference";
  preference = unexpected("stored preferences are invalid");
  EXPECT_TRUE(show(R"("hello")")) << "unreadable preferences show nothing and report nothing";
  EXPECT_TRUE(notifier.shown.empty());

  preference = true;
  // With the preference on, a notifier failure does reach the caller.
  notifier.fail = true;
  EXPECT_EQ(show(R"("hello")").error().message, "notification service unavailable");
}

}  // namespace
}  // namespace vq::app
