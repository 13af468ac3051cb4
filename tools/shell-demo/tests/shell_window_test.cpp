// The real shell under the session's X display, with the demo page: page calls, permissions,
// events by label, the asset scheme, refused navigation, window requests and a screenshot; without
// a window manager, frameless windows resized from their edges, a window larger than the screen
// opened within it, and the keyboard focus of windows shown, clicked and closed, driven through the
// X server's test extension.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell_demo_assets.h"
#include "vq/platform/shell.h"

// Last: Xlib's macros (None, Status, True, ...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

namespace vq::platform {
namespace {

// The WebKit web processes among this process's descendants.
size_t web_processes() {
  std::multimap<pid_t, std::pair<pid_t, std::string>> children;  // parent -> (pid, name)
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    const pid_t parent = std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1);
    children.emplace(parent,
                     std::make_pair(std::atoi(name.c_str()), stat.substr(open + 1, close - open - 1)));
  }
  size_t count = 0;
  std::vector<pid_t> todo{::getpid()};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    auto [from, to] = children.equal_range(pid);
    for (auto it = from; it != to; ++it) {
      if (it->second.second.starts_with("WebKitWebProces")) ++count;
      todo.push_back(it->second.first);
    }
  }
  return count;
}

class ShellWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display in this session";
  }

  static WindowOptions frameless(std::string label, std::string page) {
    WindowOptions o;
    o.label = std::move(label);
    o.page = std::move(page);
    o.title = "Shell test";
    o.width = 480;
    o.height = 320;
    o.decorations = false;
    return o;
  }

  // A shell over the demo page with one window, "main"; none when GTK cannot make one.
  static std::unique_ptr<Shell> demo_shell() {
    ShellConfig config;
    config.assets = shell_demo_assets();
    config.windows.push_back(frameless("main", "index.html"));
    auto made = make_gtk_shell(config);
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::move(made).value() : nullptr;
  }
};

TEST_F(ShellWindowTest, PageCallsCommandsReceivesOnlyItsEventsAndCannotLeaveTheProgram) {
  ShellConfig config;
  config.app_version = "9.9.9";
  config.assets = shell_demo_assets();
  config.windows.push_back(frameless("main", "index.html?scenario=1&label=main"));
  WindowOptions other = frameless("other", "index.html?label=other");
  other.x = 600;
  other.y = 0;
  config.windows.push_back(other);
  config.permissions["main"] = {"echo", "ready", "events_seen", "still_here"};
  config.permissions["other"] = {"echo"};
  auto made = make_gtk_shell(config);
  ASSERT_TRUE(made) << made.error().message;
  Shell& shell = **made;

  std::optional<nlohmann::json> ready, seen, still;
  std::vector<std::string> refused;
  std::optional<Result<Snapshot>> shot;
  std::thread emitter;
  shell.set_invoke_handler([&](Invoke call) {
    nlohmann::json args = nlohmann::json::parse(call.payload);
    if (call.command == "echo") {
      call.reply.resolve(nlohmann::json{{"text", args.at("text")}}.dump());
    } else if (call.command == "ready") {
      ready = args;
      call.reply.resolve("null");
      // From another thread, as workers send events: the one for "other" goes first, so if it
      // leaked into "main" the page would have seen it before its own.
      emitter = std::thread([&shell] {
        shell.emit_to("other", "ping", {{"to", "other"}});
        shell.emit_to("main", "ping", {{"to", "main"}});
      });
    } else if (call.command == "events_seen") {
      seen = args;
      call.reply.resolve("null");
    } else if (call.command == "still_here") {
      still = args;
      call.reply.resolve("null");
      shell.snapshot("main", [&](Result<Snapshot> s) {
        shot = std::move(s);
        shell.exit(0);
      });
    }
  });
  shell.set_window_event_handler([&](WindowEvent& event) {
    if (event.kind == WindowEventKind::kNavigationRefused && event.label == "main") {
      refused.push_back(event.uri);
      shell.emit_to("main", "check", nullptr);
    }
  });

  auto code = shell.run(nullptr);
  if (emitter.joinable()) emitter.join();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 0);

  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->at("missingStatus"), 404);
  EXPECT_EQ(ready->at("policy"), ShellConfig{}.content_policy);
  EXPECT_EQ(ready->at("mediaType"), "text/html");

  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->at("echo"), (nlohmann::json{{"text", "hi"}}));
  EXPECT_EQ(seen->at("refusedCommand"), "Command forbidden_command not allowed by ACL");
  EXPECT_EQ(seen->at("received"), nlohmann::json::parse(R"([{"to":"main"}])"));

  EXPECT_EQ(refused, std::vector<std::string>{"http://127.0.0.1:59999/elsewhere"});
  ASSERT_TRUE(still);
  EXPECT_EQ(still->at("marker"), 42);
  EXPECT_EQ(still->at("href"), "quilex://localhost/index.html?scenario=1&label=main");

  ASSERT_TRUE(shot);
  ASSERT_TRUE(*shot) << shot->error().message;
  const Snapshot& s = shot->value();
  ASSERT_GT(s.width, 0);
  ASSERT_GT(s.height, 0);
  // Not blank: the page paints a title bar and a body in different colours.
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 3 < s.rgba.size(); i += 4) {
    colours.insert(s.rgba[i] << 16 | s.rgba[i + 1] << 8 | s.rgba[i + 2]);
    if (colours.size() > 8) break;
  }
  EXPECT_GT(colours.size(), 2u);
}

TEST_F(ShellWindowTest, WindowRequestsCloseRefusalOwnershipAndMonitors) {
  auto made = demo_shell();
  ASSERT_TRUE(made);
  Shell& shell = *made;

  bool refuse_close = true;
  std::vector<std::string> destroyed;
  shell.set_window_event_handler([&](WindowEvent& event) {
    if (event.kind == WindowEventKind::kCloseRequested && refuse_close) event.prevent_close();
    if (event.kind == WindowEventKind::kDestroyed) destroyed.push_back(event.label);
  });

  auto code = shell.run([&] {
    EXPECT_FALSE(shell.create_window(frameless("main", "index.html")));  // label taken

    ASSERT_TRUE(shell.hide("main"));
    EXPECT_EQ(shell.is_visible("main").value_or(true), false);
    ASSERT_TRUE(shell.show("main"));
    EXPECT_EQ(shell.is_visible("main").value_or(false), true);

    ASSERT_TRUE(shell.close("main"));
    EXPECT_TRUE(shell.has_window("main"));  // refused by the handler

    WindowOptions about = frameless("about", "index.html");
    about.owner = "main";
    about.resizable = false;
    about.skip_taskbar = true;
    ASSERT_TRUE(shell.create_window(about));
    EXPECT_TRUE(shell.set_size("about", 300, 200));
    EXPECT_TRUE(shell.set_position("about", 10, 10));

    auto missing = shell.show("nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "window `nowhere` not found");

    auto monitors = shell.monitors();
    ASSERT_TRUE(monitors) << monitors.error().message;
    ASSERT_FALSE(monitors->empty());
    EXPECT_GT((*monitors)[0].width, 0u);
    EXPECT_LE(std::count_if(monitors->begin(), monitors->end(), [](const Monitor& m) { return m.primary; }),
              1);

    refuse_close = false;
    ASSERT_TRUE(shell.close("main"));
    EXPECT_FALSE(shell.has_window("main"));
    EXPECT_FALSE(shell.has_window("about"));  // gone with its owner
    shell.exit(3);
  });
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 3);
  std::sort(destroyed.begin(), destroyed.end());
  EXPECT_EQ(destroyed, (std::vector<std::string>{"about", "main"}));
  EXPECT_FALSE(shell.dispatch([] {}));  // the loop has ended
}

TEST_F(ShellWindowTest, AWindowWaitingForItsPageShowsOnReadyOrAfterTheFallback) {
  auto made = demo_shell();
  ASSERT_TRUE(made);
  Shell& shell = *made;

  std::thread watcher;
  std::optional<bool> told_hidden, told_shown, silent_hidden, silent_shown;
  auto code = shell.run([&] {
    WindowOptions told = frameless("told", "index.html");
    told.shown_when_ready = true;
    WindowOptions silent = frameless("silent", "index.html");
    silent.shown_when_ready = true;
    silent.x = 600;
    silent.y = 0;
    ASSERT_TRUE(shell.create_window(told));
    ASSERT_TRUE(shell.create_window(silent));
    told_hidden = !shell.is_visible("told").value_or(true);
    ASSERT_TRUE(shell.page_ready("told"));
    told_shown = shell.is_visible("told").value_or(false);
    silent_hidden = !shell.is_visible("silent").value_or(true);
    // The page of "silent" never reports: the fallback shows it.
    watcher = std::thread([&shell, &silent_shown] {
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::seconds(kPageReadyFallbackSeconds + 5);
      while (std::chrono::steady_clock::now() < until) {
        if (shell.is_visible("silent").value_or(false)) {
          silent_shown = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      shell.exit(0);
    });
  });
  if (watcher.joinable()) watcher.join();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(told_hidden, std::optional<bool>(true));
  EXPECT_EQ(told_shown, std::optional<bool>(true));
  EXPECT_EQ(silent_hidden, std::optional<bool>(true));
  EXPECT_EQ(silent_shown, std::optional<bool>(true));
}

TEST_F(ShellWindowTest, AWindowKeptReadyIsNobodysUntilTakenOverAndItsPageServesTheNextWindowAsItIs) {
  ShellConfig config;
  config.assets = shell_demo_assets();
  config.windows.push_back(frameless("main", "index.html"));
  config.permissions["spare"] = {"kept_loaded", "still_here"};
  auto made = make_gtk_shell(config);
  ASSERT_TRUE(made) << made.error().message;
  Shell& shell = **made;
  WindowOptions kept = frameless("spare", "index.html?kept=1");
  kept.shown_when_ready = true;

  std::vector<int64_t> tokens, answered;
  std::vector<size_t> processes;  // web processes each time a window took the kept page over
  std::vector<std::string> callers, destroyed;
  std::vector<bool> listed_before, shown_before_ready, shown_after_ready, listed_after;
  std::atomic<bool> done = false;
  std::thread closer;
  // One window of the label taking the kept page over; the next one once it is gone.
  auto take_over = [&] {
    listed_before.push_back(shell.has_window("spare"));
    ASSERT_TRUE(shell.create_window(kept));
    shown_before_ready.push_back(shell.is_visible("spare").value_or(true));
    processes.push_back(web_processes());
    // Only the page that was loaded ahead holds its token.
    shell.emit_to("spare", "check", nullptr);
  };
  shell.set_window_event_handler([&](WindowEvent& event) {
    if (event.kind == WindowEventKind::kDestroyed) destroyed.push_back(event.label);
  });
  shell.set_invoke_handler([&](Invoke call) {
    nlohmann::json args = nlohmann::json::parse(call.payload);
    callers.push_back(call.window_label);
    call.reply.resolve("null");
    if (call.command == "kept_loaded") {
      tokens.push_back(args.at("token").get<int64_t>());
      if (tokens.size() == 1) take_over();
    } else if (call.command == "still_here") {
      answered.push_back(args.at("marker").get<int64_t>());
      ASSERT_TRUE(shell.page_ready("spare"));
      shown_after_ready.push_back(shell.is_visible("spare").value_or(false));
      ASSERT_TRUE(shell.destroy("spare"));
      listed_after.push_back(shell.has_window("spare"));
      if (answered.size() == 3) {
        // Long enough for a page made anew to have loaded and said so.
        done = true;
        closer = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          shell.exit(0);
        });
        return;
      }
      // The next window of the label, a different size, at once.
      kept.width += 40;
      take_over();
    }
  });
  std::thread watchdog;
  auto code = shell.run([&] {
    shell.keep_ready(kept);
    EXPECT_FALSE(shell.has_window("spare"));
    // Made only once a page is up.
    ASSERT_TRUE(shell.page_ready("main"));
    watchdog = std::thread([&] {
      for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!done) shell.exit(1);
    });
  });
  done = true;
  if (watchdog.joinable()) watchdog.join();
  if (closer.joinable()) closer.join();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 0);
  // Three windows, each hidden until its page said it was ready, each one's end an event.
  EXPECT_EQ(listed_before, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(shown_before_ready, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(shown_after_ready, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(listed_after, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(std::count(destroyed.begin(), destroyed.end(), "spare"), 3);
  // One page, loaded once, served them all; it runs in the main window's web process.
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(answered, (std::vector<int64_t>(3, tokens[0])));
  EXPECT_EQ(processes, (std::vector<size_t>{1, 1, 1}));
  // Its page speaks with the label's permissions.
  EXPECT_EQ(callers, (std::vector<std::string>(4, "spare")));
}

// The test's own connection to the X server, beside the shell's: it finds the shell's windows,
// reads their geometry and the focus, and moves and presses the pointer as a user would.
class XSide {
 public:
  XSide() : display_(XOpenDisplay(nullptr)) {}
  ~XSide() {
    if (display_ == nullptr) return;
    if (root_shape_ != 0) {
      // A shape left on the root would outlive this connection as one the server no longer shows.
      XIUndefineCursor(display_, pointer_, DefaultRootWindow(display_));
      XFreeCursor(display_, root_shape_);
    }
    XCloseDisplay(display_);
  }
  XSide(const XSide&) = delete;
  XSide& operator=(const XSide&) = delete;

  bool usable() const { return display_ != nullptr; }
  int screen_width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
  int screen_height() const { return DisplayHeight(display_, DefaultScreen(display_)); }
  bool window_manager_running() {
    Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW, &type, &format,
                       &count, &after, &data);
    if (data != nullptr) XFree(data);
    return count > 0;
  }

  // The viewable top-level window titled `title`, waiting for it; 0 when it does not come.
  Window wait_window(const std::string& title) {
    for (int i = 0; i < 200; ++i) {
      if (Window w = find(title); w != 0) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
  };
  Rect rect(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, w, &a);
    Window child = 0;
    Rect r{0, 0, a.width, a.height};
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &r.x, &r.y, &child);
    return r;
  }
  // Waits until the window's rectangle satisfies `wanted`; the last one seen.
  template <class F>
  Rect wait_rect(Window w, F wanted) {
    Rect r = rect(w);
    for (int i = 0; i < 100 && !wanted(r); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      r = rect(w);
    }
    return r;
  }

  Window focus() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(display_, &w, &revert);
    return w;
  }
  bool wait_focus(Window w) {
    for (int i = 0; i < 100; ++i) {
      if (focus() == w) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    settle();
  }
  // Moves onto the point from one pixel beside it, so the window there sees the pointer move inside
  // it, until the pointer's shape satisfies `wanted`: the program sets its shape only once it has
  // handled that motion. The last shape seen.
  template <class F>
  std::vector<unsigned long> hover(int x, int y, F wanted) {
    std::vector<unsigned long> shape;
    for (int i = 0; i < 100; ++i) {
      move(x - 1, y);
      move(x, y);
      shape = cursor();
      if (wanted(shape)) break;
    }
    return shape;
  }
  void press(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    settle();
  }
  void click(int x, int y) {
    move(x, y);
    press(true);
    press(false);
  }
  // Presses at `from`, moves to `to` in steps and lets go.
  void drag(int fx, int fy, int tx, int ty) {
    move(fx, fy);
    press(true);
    for (int step = 1; step <= 4; ++step) move(fx + (tx - fx) * step / 4, fy + (ty - fy) * step / 4);
    press(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // The pointer's current shape as the X server shows it; none when the server will not describe it.
  std::vector<unsigned long> cursor() {
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    if (image == nullptr) return {};
    std::vector<unsigned long> shape{image->width, image->height, image->xhot, image->yhot};
    shape.insert(shape.end(), image->pixels,
                 image->pixels + static_cast<size_t>(image->width) * image->height);
    XFree(image);
    return shape;
  }

  // Over the page the pointer shows the root window's shape, as the page leaves its arrow to the
  // windows above it. The root can keep a shape that a client gone since set for the pointer device
  // (as after the end-to-end suites), and the server refuses to describe a cursor whose client is
  // gone: BadAccess, which Xlib turns into no image without a word. So the root gets this
  // connection's own arrow while the test reads shapes, as a desktop would give it one.
  void set_root_shape() {
    int major = 2, minor = 0;
    if (XIQueryVersion(display_, &major, &minor) != Success) return;
    int n = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllMasterDevices, &n);
    for (int i = 0; i < n && pointer_ == 0; ++i) {
      if (devices[i].use == XIMasterPointer) pointer_ = devices[i].deviceid;
    }
    if (devices != nullptr) XIFreeDeviceInfo(devices);
    if (pointer_ == 0) return;
    root_shape_ = XCreateFontCursor(display_, XC_left_ptr);
    XIDefineCursor(display_, pointer_, DefaultRootWindow(display_), root_shape_);
    XSync(display_, False);
  }

 private:
  void settle() {
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  Window find(const std::string& title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n) == 0) return 0;
    for (unsigned int i = 0; i < n && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, children[i], &a);
        if (title == name && a.map_state == IsViewable) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* display_;
  int pointer_ = 0;  // the master pointer whose shape set_root_shape() gave the root
  Cursor root_shape_ = 0;
};

// Runs `body` on a thread of its own once the loop runs, ending the loop when it returns.
template <class F>
void drive(Shell& shell, F body) {
  std::thread driver;
  auto code = shell.run([&] {
    driver = std::thread([&] {
      body();
      shell.exit(0);
    });
  });
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(code) << code.error().message;
}

TEST_F(ShellWindowTest, AFramelessWindowIsResizedFromItsEdgesAndCornersWithinItsMinimumSize) {
  XSide x;
  if (!x.usable() || x.window_manager_running()) GTEST_SKIP() << "needs the X server alone";
  x.set_root_shape();
  ShellConfig config;
  config.assets = shell_demo_assets();
  WindowOptions o = frameless("main", "index.html");
  o.title = "Shell resize test";
  o.x = 100;
  o.y = 100;
  o.min_width = 400;
  o.min_height = 300;
  WindowOptions fixed = frameless("fixed", "index.html");
  fixed.title = "Shell fixed test";
  fixed.x = 700;
  fixed.y = 100;
  fixed.resizable = false;
  config.windows = {o, fixed};
  auto made = make_gtk_shell(config);
  ASSERT_TRUE(made) << made.error().message;

  XSide::Rect start, widened, narrowest, cornered, untouched, fixed_after;
  XSide::Rect fixed_before;
  std::vector<unsigned long> inside, side, corner;
  drive(**made, [&] {
    Window w = x.wait_window("Shell resize test");
    Window f = x.wait_window("Shell fixed test");
    ASSERT_NE(w, 0u);
    ASSERT_NE(f, 0u);
    start = x.rect(w);

    using Shape = std::vector<unsigned long>;
    inside = x.hover(start.x + 200, start.y + 200, [](const Shape& s) { return !s.empty(); });
    // Until the edges show their own shapes: the grips come up with the window, a moment after it.
    side = x.hover(start.x + start.width - 2, start.y + 200,
                   [&](const Shape& s) { return !s.empty() && s != inside; });
    corner = x.hover(start.x + start.width - 2, start.y + start.height - 2,
                     [&](const Shape& s) { return !s.empty() && s != side; });

    x.drag(start.x + start.width - 2, start.y + 200, start.x + start.width + 58, start.y + 200);
    widened = x.wait_rect(w, [&](const XSide::Rect& r) { return r.width != start.width; });
    x.drag(widened.x + widened.width - 2, start.y + 200, widened.x + widened.width - 302, start.y + 200);
    narrowest = x.wait_rect(w, [&](const XSide::Rect& r) { return r.width != widened.width; });
    x.drag(narrowest.x + 1, narrowest.y + narrowest.height - 1, narrowest.x - 29,
           narrowest.y + narrowest.height + 39);
    cornered = x.wait_rect(w, [&](const XSide::Rect& r) { return r.height != narrowest.height; });
    // Away from the edges a press is the page's.
    x.drag(cornered.x + 200, cornered.y + 200, cornered.x + 260, cornered.y + 260);
    untouched = x.rect(w);

    fixed_before = x.rect(f);
    x.drag(fixed_before.x + fixed_before.width - 2, fixed_before.y + 200,
           fixed_before.x + fixed_before.width + 58, fixed_before.y + 200);
    fixed_after = x.rect(f);
  });

  EXPECT_EQ(start, (XSide::Rect{100, 100, 480, 320}));
  EXPECT_FALSE(inside.empty());
  EXPECT_FALSE(side.empty());
  EXPECT_NE(side, inside) << "the pointer keeps its shape over the right edge";
  EXPECT_NE(corner, side) << "the corner shows the same shape as the side";
  EXPECT_EQ(widened, (XSide::Rect{100, 100, 540, 320}));
  EXPECT_EQ(narrowest, (XSide::Rect{100, 100, 400, 320})) << "narrower than the minimum width";
  EXPECT_EQ(cornered, (XSide::Rect{70, 100, 430, 360}));
  EXPECT_EQ(untouched, cornered);
  EXPECT_EQ(fixed_after, fixed_before) << "a window that is not resizable was resized";
}

TEST_F(ShellWindowTest, AResizableWindowLargerThanTheScreenOpensWithinIt) {
  XSide x;
  if (!x.usable()) GTEST_SKIP() << "no X display";
  ShellConfig config;
  config.assets = shell_demo_assets();
  WindowOptions big = frameless("main", "index.html");
  big.title = "Shell big test";
  big.x = 0;
  big.y = 0;
  big.width = x.screen_width() + 400;
  big.height = x.screen_height() + 300;
  big.min_width = 400;
  big.min_height = 300;
  config.windows = {big};
  auto made = make_gtk_shell(config);
  ASSERT_TRUE(made) << made.error().message;
  XSide::Rect opened;
  drive(**made, [&] {
    Window w = x.wait_window("Shell big test");
    ASSERT_NE(w, 0u);
    opened = x.wait_rect(w, [](const XSide::Rect& r) { return r.width > 1; });
  });
  EXPECT_LE(opened.width, x.screen_width());
  EXPECT_LE(opened.height, x.screen_height());
  EXPECT_GE(opened.width, 400);
}

TEST_F(ShellWindowTest, WithoutAWindowManagerShownClickedAndRefocusedWindowsTakeTheKeyboard) {
  XSide x;
  if (!x.usable() || x.window_manager_running()) GTEST_SKIP() << "needs the X server alone";
  ShellConfig config;
  config.assets = shell_demo_assets();
  WindowOptions main = frameless("main", "index.html");
  main.title = "Shell focus main";
  main.x = 100;
  main.y = 100;
  config.windows = {main};
  auto made = make_gtk_shell(config);
  ASSERT_TRUE(made) << made.error().message;
  Shell& shell = **made;

  std::vector<std::string> steps;
  drive(shell, [&] {
    auto expect_focus = [&](Window w, const std::string& what) {
      if (!x.wait_focus(w)) steps.push_back(what);
    };
    Window m = x.wait_window("Shell focus main");
    ASSERT_NE(m, 0u);
    expect_focus(m, "the main window shown focused has no keyboard");

    WindowOptions side = frameless("side", "index.html");
    side.title = "Shell focus side";
    side.x = 700;
    side.y = 100;
    side.focused = false;
    ASSERT_TRUE(shell.create_window(side));
    Window r = x.wait_window("Shell focus side");
    ASSERT_NE(r, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // its page is up
    if (x.focus() != m) steps.push_back("a window made unfocused took the keyboard");
    x.click(x.rect(r).x + 200, x.rect(r).y + 200);
    expect_focus(r, "a clicked window has no keyboard");
    ASSERT_TRUE(shell.destroy("side"));
    ASSERT_TRUE(shell.focus("main"));
    expect_focus(m, "the main window brought back has no keyboard");

    WindowOptions owned = frameless("owned", "index.html");
    owned.title = "Shell focus owned";
    owned.owner = "main";
    owned.shown_when_ready = true;
    ASSERT_TRUE(shell.create_window(owned));
    ASSERT_TRUE(shell.page_ready("owned"));
    Window o = x.wait_window("Shell focus owned");
    ASSERT_NE(o, 0u);
    expect_focus(o, "an owned window shown focused has no keyboard");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // as a key typed there would be
    ASSERT_TRUE(shell.close("owned"));
    expect_focus(m, "the owner of a closed window has no keyboard");
  });
  EXPECT_EQ(steps, std::vector<std::string>{});
}

}  // namespace
}  // namespace vq::platform
