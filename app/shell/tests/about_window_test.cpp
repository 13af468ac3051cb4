// The about window's opening and focusing, its check mode and the routes it sends to the main
// window, over the fake shell.
#include "vq/app_shell/about_window.h"

#include <gtest/gtest.h>

#include "vq/desktop/init.h"
#include "vq/platform/fake_shell.h"

namespace vq::app {
namespace {

// Each test starts with a fake shell that already has a main window and an empty record of calls
// and events.
class AboutWindowTest : public ::testing::Test {
 protected:
  AboutWindowTest() {
    // The fixture is built anew for every test in the same process, so initialisation runs only if
    // it has not happened yet.
    if (!velmora_desktop::initialized())
      velmora_desktop::init(velmora_desktop::product_config(nullptr, nullptr));
    platform::WindowOptions main;
    main.label = "main";
    // A constructor cannot use the ASSERT macros, because they return from the function on
    // failure.
    EXPECT_TRUE(shell_.create_window(main));
    shell_.clear_records();
  }

  CommandResult route(const std::string& text) {
    // The text goes through ordered_json and back through the parser, so quotes or other special
    // characters in a route are escaped properly.
    json::Value payload = *json::parse(nlohmann::ordered_json({{"route", text}}).dump());
    return about_route(shell_, CommandArgs("about_route", payload));
  }
  size_t events_named(std::string_view name) const {
    size_t n = 0;
    // Adds one for each match, as the comparison converts to 0 or 1.
    for (const auto& e : shell_.emitted()) n += e.event == name;
    return n;
  }

  platform::FakeShell shell_;
};

TEST_F(AboutWindowTest, OpensOnceAndThenOnlyFocuses) {
  ASSERT_TRUE(open_about_window(shell_, false));
  auto about = shell_.window("about");
  ASSERT_TRUE(about);
  const platform::WindowOptions& o = about->options;
  EXPECT_EQ(o.page, "index.html?view=about");
  EXPECT_EQ(o.title, "Velmora Quilex");
  EXPECT_EQ(o.width, 480);
  EXPECT_EQ(o.height, 560);
  EXPECT_FALSE(o.decorations);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.minimizable);
  EXPECT_FALSE(o.maximizable);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_TRUE(o.shown_when_ready);
  EXPECT_EQ(o.owner, std::optional<std::string>("main"));

  // Forgets the creation, so the exact list below proves that the second opening makes no new
  // window and changes nothing but the focus.
  shell_.clear_records();
  ASSERT_TRUE(open_about_window(shell_, false));
  EXPECT_EQ(shell_.calls(), std::vector<std::string>{"focus about"});
  EXPECT_EQ(events_named("about-check"), 0u);

  // Check mode on an open window asks it for a check, then focuses it.
  ASSERT_TRUE(open_about_window(shell_, true));
  ASSERT_EQ(events_named("about-check"), 1u);
  EXPECT_EQ(shell_.emitted().back().target, "about");
  EXPECT_TRUE(shell_.emitted().back().payload.is_null());
  EXPECT_TRUE(shell_.window("about")->focused);
}

// A newly created window learns of the check from its address, so no event is expected; only a
// window that is already open is told by event.
TEST_F(AboutWindowTest, CheckModeOpensWithTheFlagInTheAddressAndSendsNothing) {
  ASSERT_TRUE(open_about_window(shell_, true));
  EXPECT_EQ(shell_.window("about")->options.page, "index.html?view=about&check=1");
  EXPECT_EQ(events_named("about-check"), 0u);
}

TEST_F(AboutWindowTest, NeedsTheMainWindowOnlyToCreate) {
  // This shell has no main window, which the about window needs as its owner when it is created.
  platform::FakeShell bare;
  EXPECT_EQ(open_about_window(bare, true).error().message, "main window missing");
  EXPECT_FALSE(bare.has_window("about"));
  platform::WindowOptions about;
  about.label = "about";
  ASSERT_TRUE(bare.create_window(about));
  EXPECT_TRUE(open_about_window(bare, true));  // focuses the one that exists
  EXPECT_TRUE(bare.window("about")->focused);
  // Makes the next focus request fail, to show that the shell's error reaches the caller.
  bare.fail_next("focus");
  EXPECT_EQ(open_about_window(bare, false).error().message, "window request failed");
}

TEST_F(AboutWindowTest, RoutesAreComparedExactlyBeforeTheMainWindowIsLookedUp) {
  platform::FakeShell bare;
  // Wrong case, a trailing space, an empty text and a window label that is no route: none may be
  // trimmed or folded into a match.
  for (const char* bad : {"Legal", "LICENSES", "whatsNew", "legal ", "", "about"}) {
    json::Value payload = *json::parse(nlohmann::ordered_json({{"route", bad}}).dump());
    // With no main window either, the answer is still "unknown route", so the route must be
    // checked first. The fixture's shell then gives the same answer with a main window present.
    EXPECT_EQ(about_route(bare, CommandArgs("about_route", payload)).error().message, "unknown route") << bad;
    EXPECT_EQ(route(bad).error().message, "unknown route") << bad;
  }
  json::Value legal = *json::parse(R"({"route":"legal"})");
  // A known route gets past the comparison and fails only on the missing window.
  EXPECT_EQ(about_route(bare, CommandArgs("about_route", legal)).error().message, "main window missing");
  json::Value none = *json::parse("{}");
  // An absent argument is refused as well, and the count after it confirms that no refused call
  // sent an event.
  EXPECT_FALSE(about_route(shell_, CommandArgs("about_route", none)));
  EXPECT_EQ(events_named("route"), 0u);
}

TEST_F(AboutWindowTest, RouteRestoresAndFocusesMainThenTellsIt) {
  // Minimised once, before the loop, yet every round expects the restoring call: it is made
  // whether or not the window is minimised at that moment.
  ASSERT_TRUE(shell_.minimize("main"));
  for (const char* r : {"licenses", "whatsnew", "legal"}) {
    shell_.clear_records();
    ASSERT_TRUE(route(r)) << r;
    // The exact list fixes the order, restoring before focusing.
    EXPECT_EQ(shell_.calls(), (std::vector<std::string>{"unminimize main", "focus main"}));
    ASSERT_EQ(shell_.emitted().size(), 1u);
    EXPECT_EQ(shell_.emitted()[0].target, "main");
    EXPECT_EQ(shell_.emitted()[0].event, "route");
    EXPECT_EQ(shell_.emitted()[0].payload, r);
  }
  EXPECT_FALSE(shell_.window("main")->minimized);
  shell_.clear_records();
  // A failed focus ends the command before the event, so the page is not sent to a route when its
  // window could not be brought forward.
  shell_.fail_next("focus");
  EXPECT_EQ(route("legal").error().message, "window request failed");
  EXPECT_EQ(events_named("route"), 0u);
}

}  // namespace
}  // namespace vq::app
