// Under the Xvfb display of scripts/test: real grabs, key presses injected with XTest.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "vq/platform/global_shortcuts.h"

// clang-format off
// X11 after gtest: its None and Bool macros break gtest's templates.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

namespace vq::platform {
namespace {

// Drives the X11 global shortcuts through a real X server, with injected key events standing in
// for a keyboard. A test parses a combination, registers it, injects keys on GDK's own display
// connection and then turns the default GLib main context, since the handler's reports are awaited
// there. What the handler collects is compared with the id that parsing gave. Without a display
// the fixture skips the test before its body runs.
class X11GlobalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    xdisplay_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  }
  void press_and_release(const std::vector<KeySym>& keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(xdisplay_, XKeysymToKeycode(xdisplay_, k), True, CurrentTime);
    // Releasing in reverse keeps the modifiers down until the main key is up: Ctrl, Alt, PageDown
    // go down, then PageDown, Alt, Ctrl come up.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
      XTestFakeKeyEvent(xdisplay_, XKeysymToKeycode(xdisplay_, *it), False, CurrentTime);
    // Waits until the server has handled the injected events; False keeps events already queued
    // for the client.
    XSync(xdisplay_, False);
  }
  void pump(const std::function<bool()>& done) {
    // Bounded at 4000 turns of at least 0.5 ms, about two seconds, so a report that never comes
    // fails the test and does not hang it.
    for (int i = 0; i < 4000 && !done(); ++i) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(500);
    }
  }
  Display* xdisplay_ = nullptr;
};

TEST_F(X11GlobalShortcutsTest, GrabbedCombinationReportsPressAndRelease) {
  auto shortcuts = make_x11_global_shortcuts();
  std::vector<std::pair<uint32_t, bool>> seen;
  shortcuts->set_handler([&](uint32_t id, bool pressed) { seen.emplace_back(id, pressed); });
  auto hotkey = shortcuts->parse("Ctrl+Alt+PageDown");
  ASSERT_TRUE(hotkey);
  ASSERT_TRUE(shortcuts->register_hotkey(*hotkey));

  press_and_release({XK_Control_L, XK_Alt_L, XK_Next});
  pump([&] { return seen.size() >= 2; });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(hotkey->id, true));
  EXPECT_EQ(seen[1], std::make_pair(hotkey->id, false));

  // Another combination on the same key is not ours.
  seen.clear();
  press_and_release({XK_Control_L, XK_Next});
  // Silence offers no condition to wait for, so a fixed number of non-blocking turns gives a stray
  // report its chance to arrive.
  for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(seen.empty());

  ASSERT_TRUE(shortcuts->unregister_all());
  press_and_release({XK_Control_L, XK_Alt_L, XK_Next});
  for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(seen.empty()) << "released grabs report nothing";
}

TEST_F(X11GlobalShortcutsTest, CombinationHeldByAnotherClientIsRefused) {
  // A second X connection plays the other program that already holds the key.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode code = XKeysymToKeycode(other, XK_F7);
  XGrabKey(other, code, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  // Xlib buffers requests, so without this the grab might reach the server after the registration
  // below, which would then succeed.
  XSync(other, False);

  auto shortcuts = make_x11_global_shortcuts();
  auto hotkey = shortcuts->parse("Ctrl+Alt+F7");
  ASSERT_TRUE(hotkey);
  auto r = shortcuts->register_hotkey(*hotkey);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the combination is held by another program");
  XCloseDisplay(other);
}

TEST_F(X11GlobalShortcutsTest, ParsesEveryNormalisedKeyAndGivesStableIds) {
  auto shortcuts = make_x11_global_shortcuts();
  for (const char* text : {"Ctrl+Alt+S", "Ctrl+Alt+Shift+Super+F12", "Alt+Up", "Ctrl+Alt+PageUp", "Super+0",
                           "Ctrl+Backspace", "Alt+Space", "Ctrl+Enter", "Ctrl+Alt+Escape", "Ctrl+Home"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(shortcuts->parse(text));
  }
  for (const char* text : {"Ctrl+F13", "Ctrl+alt+s", "Hyper+S", "Ctrl+", ""}) {
    SCOPED_TRACE(text);
    auto r = shortcuts->parse(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "not a valid shortcut");
  }
  // Ids must depend on the combination alone, as nothing is registered between the two parses.
  EXPECT_EQ(shortcuts->parse("Ctrl+Alt+S")->id, shortcuts->parse("Ctrl+Alt+S")->id);
  EXPECT_NE(shortcuts->parse("Ctrl+Alt+S")->id, shortcuts->parse("Ctrl+Alt+P")->id);
}

}  // namespace
}  // namespace vq::platform
