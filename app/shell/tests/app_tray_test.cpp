/*
 * Checks the tray icon's pixels, the theme refresh, the creation of the tray, the commands that
 * rebuild its menu and the events its menu ids become. No real desktop is needed: a FakeTray
 * records what is set on it, and a FakeTrayHost plays the application, counting calls and
 * recording events. TrayState carries the last theme, the quitting flag and the host's presence
 * from one call to the next, so the steps inside a test depend on their order. Commands go in as
 * JSON text and are judged by the menu, tooltip or error message that results.
 */
#include "vq/app_shell/app_tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "vq/platform/fake_tray.h"
#include "vq/testing/recording_event_sink.h"

namespace vq::app {
namespace {

using platform::FakeTray;
using platform::TrayMenuEntry;
using Kind = TrayMenuEntry::Kind;

// A host whose answers are plain fields the test sets and reads. dispatch() runs its task at once
// on whichever thread calls it, so the effects are there when the call returns and no event loop
// has to be pumped.
class FakeTrayHost final : public TrayHost {
 public:
  platform::Tray* find_tray() override { return tray; }
  // Clears hidden as a real show would, so a test can tell that the window came back as well as
  // count the call.
  void show_main_window() override {
    ++shows;
    hidden = false;
  }
  bool main_window_hidden() override { return hidden; }
  void request_exit(int code) override { exit_code = code; }
  EventSink& events() override { return sink; }
  void spawn_update_check() override { ++update_checks; }
  void dispatch(std::function<void()> task) override { task(); }

  // Not owned. Null stands for a tray that does not exist, which the commands must answer with an
  // error.
  platform::Tray* tray = nullptr;
  testing::RecordingEventSink sink;
  int shows = 0;
  bool hidden = false;
  int update_checks = 0;
  // Empty until an exit is requested, so that a request with code 0 differs from no request.
  std::optional<int> exit_code;
};

// Packs one pixel with red in the high byte and alpha in the low one. A row is 32 pixels of 4
// bytes, so row 4, column 15 starts at byte (4 * 32 + 15) * 4 = 572. Row and column must be 0 to
// 31 and the icon 32 by 32.
uint32_t pixel(const platform::TrayIconImage& icon, int row, int col) {
  const uint8_t* p = &icon.rgba[static_cast<size_t>(row * 32 + col) * 4];
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Samples points well inside each of the five boxes, where the colour must be the theme's own and
// fully opaque, then one corner, where it must be blended, and last everything outside the boxes,
// where alpha must be 0.
TEST(TrayIconTest, GlyphGeometryAndColoursPerTheme) {
  struct Row {
    TrayTheme theme;
    uint32_t bar;
    uint32_t dot;
  };
  for (const Row& row :
       {Row{TrayTheme::kLight, 0x0B3D91FF, 0x145BAFFF}, Row{TrayTheme::kDark, 0xFFFFFFFF, 0x00C2FFFF}}) {
    auto icon = render_tray_icon(row.theme);
    // These two stop the test on failure, since pixel() computes its offsets from a 32 by 32 icon
    // and would read past a smaller buffer.
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
    EXPECT_EQ(pixel(icon, 4, 15), row.bar) << "top bar";
    EXPECT_EQ(pixel(icon, 27, 16), row.bar) << "bottom bar";
    EXPECT_EQ(pixel(icon, 15, 4), row.bar) << "left bar";
    EXPECT_EQ(pixel(icon, 16, 27), row.bar) << "right bar";
    EXPECT_EQ(pixel(icon, 15, 15), row.dot);
    EXPECT_EQ(pixel(icon, 16, 16), row.dot);
    // Row 2 is the top bar's first row and column 9 the second of its columns. A square corner
    // would give alpha 255 here, and one cut off too far would give 0.
    uint8_t corner_alpha = pixel(icon, 2, 9) & 0xff;
    EXPECT_GT(corner_alpha, 0);
    EXPECT_LT(corner_alpha, 255) << "rounded, antialiased corner";
    // Nothing is drawn outside the five boxes.
    auto inside = [](int r, int c) {
      // Both ends are inclusive: in(2, 7, 8, 23) covers 6 rows and 16 columns.
      auto in = [&](int r0, int r1, int c0, int c1) { return r >= r0 && r <= r1 && c >= c0 && c <= c1; };
      return in(2, 7, 8, 23) || in(24, 29, 8, 23) || in(10, 21, 2, 7) || in(10, 21, 24, 29) ||
             in(13, 18, 13, 18);
    };
    for (int r = 0; r < 32; ++r) {
      for (int c = 0; c < 32; ++c) {
        if (!inside(r, c)) {
          ASSERT_EQ(pixel(icon, r, c) & 0xff, 0u) << r << "," << c;
        }
      }
    }
  }
}

// The reader captures light by reference, so changing the variable changes what the next refresh
// sees. The second refresh sees the same theme as the first and must leave the tray alone.
TEST(TrayThemeTest, IconSwapsOnlyWhenTheThemeChanges) {
  TrayState state;
  FakeTray tray;
  bool light = true;
  ThemeReader reader = [&] { return light; };
  refresh_tray_icon(state, tray, reader);
  EXPECT_EQ(tray.icon_sets, 1) << "no theme stored yet counts as a change";
  refresh_tray_icon(state, tray, reader);
  EXPECT_EQ(tray.icon_sets, 1);
  light = false;
  refresh_tray_icon(state, tray, reader);
  EXPECT_EQ(tray.icon_sets, 2);
  // The count alone would also pass if the old image were set again; the white bar shows that the
  // dark icon was the one passed.
  EXPECT_EQ(pixel(tray.icon_, 4, 15), 0xFFFFFFFFu);
}

// The blocking reader stays stuck until the test fulfils the promise, while the latest reader
// gives back the remembered answer without asking. The first refresh must therefore finish
// although the desktop has not answered.
TEST(TrayThemeTest, TheWindowThreadTakesTheThemeTheWatcherRead) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<int> reads{0};
  // A desktop slow to answer, as a D-Bus read can be.
  TrayThemeReaders readers = remembering_theme_reader([&] {
    ++reads;
    // Waiting does not use up a shared future's answer: once it is set, later reads return at
    // once.
    answered.wait();
    return true;
  });
  TrayState state;
  FakeTray tray;
  FakeTrayHost host;
  host.tray = &tray;
  // Dark until the desktop answered, without asking it.
  refresh_tray_icon(state, tray, readers.latest);
  EXPECT_EQ(reads.load(), 0);
  // The first star goes through the lock guard to the optional, the second to the theme in it. The
  // refresh above has to come first, because it stores the theme that is dereferenced here.
  EXPECT_EQ(**state.last_theme.lock(), TrayTheme::kDark);
  {
    // The watcher starts before the answer is set. If its constructor did the read on this thread,
    // set_value() would never be reached and the test would hang.
    TrayThemeWatcher watcher(host, state, readers.blocking);
    answer.set_value();
    const auto light = [&] { return **state.last_theme.lock() == TrayTheme::kLight; };
    // Polls for up to 1000 * 10 ms, about ten seconds, and stops as soon as the theme is light.
    // Running out of tries is reported by the check after the block, once the watcher is gone.
    for (int i = 0; i < 1000 && !light(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(**state.last_theme.lock(), TrayTheme::kLight);
  EXPECT_TRUE(readers.latest());
}

TEST(TrayThemeTest, CreateStoresThemeAndPassesTheIconAndHandlers) {
  TrayState state;
  FakeTrayHost host;
  platform::TrayOptions seen;
  // The factory keeps a copy of the options, so the test can fire the icon, menu and host handlers
  // itself, as the platform would.
  auto tray = create_tray(
      host, state, [] { return true; },
      [&](platform::TrayOptions o) -> Result<std::unique_ptr<platform::Tray>> {
        seen = o;
        return std::unique_ptr<platform::Tray>(std::make_unique<FakeTray>());
      });
  ASSERT_TRUE(tray);
  EXPECT_EQ(seen.id, "quilex");
  EXPECT_EQ(seen.tooltip, "Velmora Quilex");
  EXPECT_EQ(pixel(seen.icon, 4, 15), 0x0B3D91FFu);
  EXPECT_EQ(**state.last_theme.lock(), TrayTheme::kLight);

  using platform::TrayButtonState;
  using platform::TrayIconEventKind;
  using platform::TrayMouseButton;
  // A press, a right-button release and a double click must not show the window. One left click
  // brings both a press and a release, so reacting to both would show it twice.
  seen.on_icon_event({TrayIconEventKind::kClick, TrayMouseButton::kLeft, TrayButtonState::kDown});
  seen.on_icon_event({TrayIconEventKind::kClick, TrayMouseButton::kRight, TrayButtonState::kUp});
  seen.on_icon_event({TrayIconEventKind::kDoubleClick, TrayMouseButton::kLeft, TrayButtonState::kUp});
  EXPECT_EQ(host.shows, 0);
  seen.on_icon_event({TrayIconEventKind::kClick, TrayMouseButton::kLeft, TrayButtonState::kUp});
  EXPECT_EQ(host.shows, 1);
  seen.on_menu("quit");
  EXPECT_TRUE(state.quitting);
  // Comparing an empty optional with 0 is false, so this also proves that an exit was requested.
  EXPECT_EQ(host.exit_code, 0);

  // The host's presence is kept for closing and told to the main page.
  EXPECT_TRUE(state.host);
  seen.on_host(false);
  EXPECT_FALSE(state.host);
  auto told = host.sink.emitted();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().target, "main");
  EXPECT_EQ(told.back().event, "tray-host");
  EXPECT_EQ(told.back().payload, false);

  // A main window hidden at login or in the tray comes back when the tray goes; a shown one stays.
  EXPECT_EQ(host.shows, 1);
  // Puts the host back first, so that the loss further down is a change from present to gone with
  // a hidden window.
  seen.on_host(true);
  host.hidden = true;
  // While the host is there, a hidden window can be reached through the tray, so it stays hidden.
  seen.on_host(true);
  EXPECT_EQ(host.shows, 1);
  seen.on_host(false);
  EXPECT_EQ(host.shows, 2);
  EXPECT_FALSE(host.hidden);
}

// Runs the tray commands on one fake tray and one TrayState that last for a whole test. The
// payload is a member so that the JSON lives at least as long as the CommandArgs made from it.
struct TrayCommandTest : ::testing::Test {
  CommandResult update(const std::string& model_json) {
    // The model must be valid JSON text, as the parse result is dereferenced unchecked; the
    // refusals tested come from the model's content.
    payload = *json::parse(R"({"model": )" + model_json + "}");
    return tray_update(
        host, state, [] { return false; }, CommandArgs("tray_update", payload));
  }
  // Builds an acceptable model, with raw JSON spliced in at three places. labels_extra follows the
  // last label directly, so it must begin with a comma. rest replaces both flags at once: passing
  // just "protected" leaves "reading" missing, which one refused row relies on.
  static std::string model(const std::string& labels_extra = "", const std::string& profiles = "[]",
                           const std::string& rest = R"("protected": true, "reading": false)") {
    return R"({"labels": {"open": "Open Quilex", "start": "Start reading", "pause": "Pause or resume",)"
           R"( "protect": "Hide", "profile": "Profile", "checkUpdates": "Check for updates", "quit": "Quit Quilex",)"
           R"( "tooltip": "Velmora Quilex · Hidden")" +
           labels_extra +
           R"(}, "startKeys": "Ctrl+Alt+S", "pauseKeys": "",)"
           R"( "profiles": )" +
           profiles + ", " + rest + "}";
  }
  TrayState state;
  FakeTray tray;
  FakeTrayHost host;
  json::Value payload;
  void SetUp() override { host.tray = &tray; }
};

TEST_F(TrayCommandTest, BuildsTheNineEntries) {
  auto r = update(model("", R"([{"id": 3, "name": "Talks"}, {"id": 9, "name": "Radio"}])",
                        R"("activeProfile": 9, "protected": true, "reading": true)"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->is_null());
  ASSERT_EQ(tray.menu.size(), 9u);
  std::vector<std::string> ids;
  for (const auto& e : tray.menu) ids.push_back(e.id);
  // The nine include two separators, whose ids are empty, and count the profiles submenu once,
  // whatever it holds.
  EXPECT_EQ(ids, (std::vector<std::string>{"open", "start", "pause", "", "protect", "profiles", "", "update",
                                           "quit"}));
  // The keys follow the label after a tab; empty keys leave the tab out too, as the pause entry
  // shows.
  EXPECT_EQ(tray.menu[1].text, "Start reading\tCtrl+Alt+S");
  EXPECT_FALSE(tray.menu[1].enabled) << "reading: start disabled";
  EXPECT_EQ(tray.menu[2].text, "Pause or resume") << "no keys: label alone";
  EXPECT_TRUE(tray.menu[2].enabled);
  EXPECT_FALSE(tray.menu[4].checked) << "protection does not exist here, whatever the profile says";
  EXPECT_FALSE(tray.menu[4].enabled);
  ASSERT_EQ(tray.menu[5].children.size(), 2u);
  EXPECT_EQ(tray.menu[5].children[1].id, "profile:9");
  EXPECT_FALSE(tray.menu[5].children[0].checked);
  // The active profile is matched by id, not by position: 9 is the second entry's id.
  EXPECT_TRUE(tray.menu[5].children[1].checked);
  EXPECT_EQ(tray.tooltip, "Velmora Quilex · Hidden");
  // No theme was stored before, so the first update sets the icon as well as the menu.
  EXPECT_EQ(tray.icon_sets, 1);

  // This model has no activeProfile, which is allowed, and its menu replaces the earlier one.
  ASSERT_TRUE(update(model()));
  EXPECT_FALSE(tray.menu[5].enabled) << "no profiles: disabled submenu";
  EXPECT_TRUE(tray.menu[5].children.empty());
}

// There are two kinds of refusal: a model of the wrong shape gets a message naming the argument
// and the reason, while one of the right shape with bad values gets "invalid tray menu".
TEST_F(TrayCommandTest, RefusedModels) {
  std::string long_label(121, 'x');
  std::string astral_120;
  // 120 emoji are 240 UTF-16 units and 480 UTF-8 bytes, yet the row is accepted while 121 plain
  // letters are refused, so label length is counted in code points.
  for (int i = 0; i < 120; ++i) astral_120 += "\U0001F600";
  std::string fifty_one = "[";
  // The ids run from 1 to 51 and the names are fine, so the number of profiles is the one thing to
  // refuse.
  for (int i = 1; i <= 51; ++i)
    fifty_one += (i > 1 ? "," : "") + std::string(R"({"id": )") + std::to_string(i) + R"(, "name": "p"})";
  fifty_one += "]";
  struct Row {
    std::string model;
    std::string error;  // empty: accepted
  };
  const Row rows[] = {
      {model(", \"extra\": \"x\""),
       "invalid args `model` for command `tray_update`: unknown field `extra`, expected one of `open`, "
       "`start`, "
       "`pause`, `protect`, `profile`, `checkUpdates`, `quit`, `tooltip`"},
      {model("", R"([{"id": 1.5, "name": "a"}])"),
       "invalid args `model` for command `tray_update`: invalid type: floating point `1.5`, expected i64"},
      {model("", "[]", R"("protected": true)"),
       "invalid args `model` for command `tray_update`: missing field `reading`"},
      {model("", R"([{"id": 0, "name": "a"}])"), "invalid tray menu"},
      {model("", R"([{"id": -1, "name": "a"}])"), "invalid tray menu"},
      {model("", R"([{"id": 1, "name": "a\tb"}])"), "invalid tray menu"},
      {model("", R"([{"id": 1, "name": "a\u0085"}])"), "invalid tray menu"},
      {model("", R"([{"id": 1, "name": "a\u00a0b"}])"), ""},
      {model("", fifty_one), "invalid tray menu"},
      {R"({"labels": {"open": ")" + long_label +
           R"(", "start": "", "pause": "", "protect": "", "profile": "", "checkUpdates": "", "quit": "", "tooltip": ""}, "startKeys": "", "pauseKeys": "", "profiles": [], "protected": false, "reading": false})",
       "invalid tray menu"},
      {R"({"labels": {"open": ")" + astral_120 +
           R"(", "start": "", "pause": "", "protect": "", "profile": "", "checkUpdates": "", "quit": "", "tooltip": ""}, "startKeys": "", "pauseKeys": "", "profiles": [], "protected": false, "reading": false})",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model.substr(0, 200));
    // Accepted rows leave a menu behind; clearing it first makes an empty menu afterwards prove
    // that a refused model set nothing.
    tray.menu.clear();
    auto r = update(row.model);
    if (row.error.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, row.error);
      EXPECT_TRUE(tray.menu.empty()) << "nothing changed";
    }
  }
  host.tray = nullptr;
  EXPECT_EQ(update(model()).error().message, "tray missing");
}

// The full update comes first so that the gate has a nine-entry menu and a "Hidden" tooltip to
// replace.
TEST_F(TrayCommandTest, GateShrinksTheMenuAndResetsTheTooltip) {
  ASSERT_TRUE(update(model()));
  payload = *json::parse(R"({"gate": {"open": "Abrir Quilex", "quit": "Salir"}})");
  ASSERT_TRUE(tray_gate(
      host, state, [] { return false; }, CommandArgs("tray_gate", payload)));
  ASSERT_EQ(tray.menu.size(), 3u);
  EXPECT_EQ(tray.menu[0].text, "Abrir Quilex");
  EXPECT_EQ(tray.menu[1].kind, Kind::kSeparator);
  EXPECT_EQ(tray.menu[2].id, "quit");
  EXPECT_EQ(tray.tooltip, "Velmora Quilex");
  // The gate's labels follow the same rule as the model's: a line break is refused.
  payload = *json::parse(R"({"gate": {"open": "a\nb", "quit": "Salir"}})");
  EXPECT_EQ(tray_gate(
                host, state, [] { return false; }, CommandArgs("tray_gate", payload))
                .error()
                .message,
            "invalid tray menu");
}

// Of the thirteen ids, the first seven each become one event and the last six none. The number is
// read as signed decimal: "+12" gives 12 and "007" gives 7, while an empty, partial, padded or
// overflowing number is dropped.
TEST(TrayMenuEventTest, ChoicesBecomeEvents) {
  TrayState state;
  FakeTrayHost host;
  for (const char* id :
       {"start", "pause", "protect", "profile:12", "profile:+12", "profile:007", "profile:-3",
        "profile:", "profile:-", "profile:1x", "profile: 1", "profile:99999999999999999999", "other"}) {
    on_tray_menu_event(host, state, id);
  }
  auto emitted = host.sink.emitted();
  std::vector<std::string> seen;
  for (const auto& e : emitted) seen.push_back(e.target + " " + e.event + " " + e.payload.dump());
  EXPECT_EQ(seen, (std::vector<std::string>{"main shortcut \"start\"", "reader reader-command \"toggle\"",
                                            "main tray-protection null", "main tray-profile 12",
                                            "main tray-profile 12", "main tray-profile 7",
                                            "main tray-profile -3"}));
  on_tray_menu_event(host, state, "update");
  // One show in all, so none of the ids sent before "update" brought the window forward.
  EXPECT_EQ(host.shows, 1);
  EXPECT_EQ(host.update_checks, 1);
  // The smallest 64-bit value is still read; one above the largest gives nothing instead of
  // wrapping round.
  EXPECT_EQ(parse_profile_menu_id("profile:-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_profile_menu_id("profile:9223372036854775808"), std::nullopt);
}

}  // namespace
}  // namespace vq::app
