#pragma once
// Shell: the desktop webview layer. It owns the program's windows (one webview each), serves the
// embedded page on its own URI scheme, carries the page's command calls to one installed handler
// after checking the calling window's permissions, and pushes events to chosen windows.
//
// Threads: the real shell (make_gtk_shell) lives on the main thread, which runs its event loop.
// Every method may be called from any thread: a call from another thread is carried onto the loop
// and waits for its answer; a call on the main thread runs at once and never waits on the loop.
// emit_to / emit_all and dispatch never wait. Window callbacks (WindowEventHandler) and the invoke
// handler are called on the main thread.
//
// The page side: an injected script defines `window.__vqBridge` with
//   invoke(name, args) -> Promise      resolves with the JSON result, rejects with the failure text
//   listen(name, cb)   -> Promise<unlisten>; cb receives {event, id, payload}
// An element carrying the attribute `data-vq-drag-region` moves the window when pressed (a double
// click toggles maximise), through "plugin:window|start_dragging" / "plugin:window|toggle_maximize".
//
// Shell operations the page may call, each subject to the window's permission list:
//   "plugin:window|close" (a close request: the program may refuse it), "plugin:window|minimize",
//   "plugin:window|maximize", "plugin:window|unmaximize", "plugin:window|toggle_maximize",
//   "plugin:window|is_maximized", "plugin:window|start_dragging", "plugin:window|show" (unminimise,
//   show and focus, each step's failure ignored), "plugin:window|ready" (the page's first view is in
//   place: a window kept hidden for it is shown, see WindowOptions::shown_when_ready, and a window
//   kept ready may start loading, see keep_ready),
//   "plugin:app|version".

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vq/base/embedded_asset.h"
#include "vq/base/event_sink.h"
#include "vq/base/result.h"

namespace vq::platform {

// The page's origin: the scheme and host the shell serves the embedded assets under.
inline constexpr std::string_view kAppScheme = "quilex";
inline constexpr std::string_view kAppOrigin = "quilex://localhost";

// Properties of one window. Sizes are logical pixels; the position is physical pixels of the
// virtual screen (as monitors report them).
struct WindowOptions {
  std::string label;                // unique: "main", "reader", "about"
  std::string page = "index.html";  // path and query on the page's origin
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  std::optional<int> x;  // both set, or the window system places the window
  std::optional<int> y;
  bool decorations = true;  // false: frameless, the page draws its title bar
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool minimizable = true;  // the window system's own buttons; without decorations only a hint
  bool maximizable = true;
  bool maximized = false;
  bool centered = false;
  bool visible = true;
  bool focused = true;  // take the keyboard focus when first shown
  // Kept hidden until the page reports its first view in place ("plugin:window|ready"), so no empty
  // window is ever on screen; shown after kPageReadyFallback all the same, so a page that never
  // reports cannot leave it hidden. Only with `visible`.
  bool shown_when_ready = false;
  bool content_protection = false;   // kept and reported; Linux has no capture exclusion
  std::optional<std::string> owner;  // label of the owner: kept above it, destroyed with it
};

inline constexpr int kPageReadyFallbackSeconds = 10;

// One monitor as the window system reports it. Position and size are physical pixels.
struct Monitor {
  std::string name;  // empty when the system gives none
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1.0;
  std::optional<uint32_t> refresh_hz;  // none when unknown
  bool primary = false;                // at most one entry
};

// The answer channel of one page call. Move-only; answered exactly once, from any thread. A reply
// dropped without an answer rejects with "Command {name} not found", as an unknown name does.
class InvokeReply {
 public:
  // ok: the body is JSON text (the page's promise resolves with it parsed); otherwise the body is
  // the failure text the promise rejects with.
  using Sender = std::function<void(bool ok, std::string body)>;

  InvokeReply() = default;
  InvokeReply(std::string command, Sender sender)
      : command_(std::move(command)), sender_(std::move(sender)) {}
  InvokeReply(InvokeReply&& other) noexcept
      : command_(std::move(other.command_)), sender_(std::exchange(other.sender_, nullptr)) {}
  InvokeReply& operator=(InvokeReply&& other) noexcept;
  InvokeReply(const InvokeReply&) = delete;
  InvokeReply& operator=(const InvokeReply&) = delete;
  ~InvokeReply();

  // Success with a JSON text ("null" when there is nothing to return). A text that is not JSON
  // makes the page reject the call.
  void resolve(std::string json_text);
  // Failure with one short text.
  void reject(std::string message);
  bool answered() const { return !sender_; }

 private:
  std::string command_;
  Sender sender_;
};

// One page call, after the permission check.
struct Invoke {
  std::string command;
  std::string payload;  // the arguments as the page sent them: JSON text, "{}" when none
  std::string window_label;
  InvokeReply reply;
};
using InvokeHandler = std::function<void(Invoke)>;

enum class WindowEventKind {
  kCloseRequested,
  kFocusChanged,
  kDestroyed,
  kNavigationRefused,  // the page tried to leave the program's origin or open a window
};

struct WindowEvent {
  WindowEvent(WindowEventKind k, std::string l, bool f = false) : kind(k), label(std::move(l)), focused(f) {}
  WindowEventKind kind;
  std::string label;
  bool focused = false;  // kFocusChanged: the new state
  std::string uri;       // kNavigationRefused: where the page tried to go
  // kCloseRequested only: keeps the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};
using WindowEventHandler = std::function<void(WindowEvent&)>;

// Command names granted per window label. A window without an entry may call nothing.
using WindowPermissions = std::map<std::string, std::set<std::string>, std::less<>>;

// "Command {name} not allowed by ACL" when `label`'s list lacks `command`, none otherwise.
std::optional<std::string> permission_failure(const WindowPermissions& permissions, std::string_view label,
                                              std::string_view command);

// The pages' Content-Security-Policy: only the program's own origin, no inline script, no frames.
// `connect_sources`: the space-separated sources a page may connect to ('none' when empty, which
// must not widen the policy). `script_sources`: script-src expressions beside 'self' for scripts
// that run inside the policy; the shell's injected scripts run as user scripts, outside it, and
// need none. The program passes its own; the shell's default is the program's policy.
std::string page_content_policy(std::string_view connect_sources,
                                std::span<const std::string> script_sources = {});

struct ShellConfig {
  std::string app_name = "Velmora Quilex";
  std::string app_version;
  std::string app_id = "app.velmora.quilex";
  std::span<const EmbeddedAsset> assets;
  // Calls travel over a script message channel: the page connects to nothing but its own origin.
  std::string content_policy = page_content_policy(kAppOrigin);
  std::vector<WindowOptions> windows;  // created when the loop starts, before on_ready
  WindowPermissions permissions;
  // Lets WebKitWebDriver drive the program's own windows (the "--automation" start). Off otherwise.
  bool automation = false;
  // Called once the connection to the display is gone (the X server ended, or dropped this
  // program), on the thread that found out, with the loop held; the process ends with 1 when it
  // returns. None: it ends at once.
  std::function<void()> display_lost;
};

// An RGBA picture of a window's page (tests and diagnostics).
struct Snapshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, row by row
};

class Shell : public EventSink {
 public:
  ~Shell() override = default;

  // Installs the one handler of page calls; set before the loop starts.
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;

  // Runs the event loop on the calling (main) thread: creates the configured windows, calls
  // `on_ready`, and returns the exit code given to exit(). Fails when a configured window cannot be
  // created or the loop is already running.
  virtual Result<int> run(std::function<void()> on_ready) = 0;
  // Ends the loop with `code`; windows are destroyed first.
  virtual void exit(int code) = 0;
  // Runs `task` on the main thread (at once when called there). False once the loop has ended;
  // the task is then dropped without running.
  virtual bool dispatch(std::function<void()> task) = 0;

  // Windows. Failures: "window `{label}` not found", "a window labelled `{label}` already exists",
  // "window loop not running".
  virtual Result<void> create_window(const WindowOptions& options) = 0;
  // Keeps one window for `options.label` loaded ahead of time, so that the next create_window of
  // that label and page takes it over, its page already running, instead of starting a new one. It
  // is made hidden once any window's page has reported its first view (page_ready). When the window
  // that took it over is destroyed (a window event as any other), its page is kept ready again as
  // it is, not loaded anew: one page serves every window of the label, so each one costs the web
  // process nothing more; only when it cannot be kept (another page, or none yet) is a new one
  // made. Until it is taken over it is nobody's window: has_window is false for its label, events
  // for the label do not reach it, its page's calls carry the label's permissions but its window
  // operations do nothing, and its end is no window event. On takeover it gets every option of that
  // create_window in a toplevel that is new each time; its page is not told (the caller tells it
  // what to show, and a page kept again still shows the last window's), and it is shown once its
  // page reports ready again.
  virtual void keep_ready(WindowOptions options) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;  // shows and raises it with keyboard focus
  // The page of `label` has its first view in place: a window still kept hidden for it is shown,
  // with the keyboard focus when it was made focused. Nothing for a window already shown.
  virtual Result<void> page_ready(std::string_view label) = 0;
  virtual Result<void> minimize(std::string_view label) = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> maximize(std::string_view label) = 0;
  virtual Result<void> unmaximize(std::string_view label) = 0;
  virtual Result<void> toggle_maximize(std::string_view label) = 0;
  virtual Result<bool> is_maximized(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<bool> is_focused(std::string_view label) = 0;
  // A close request: the window event handler may refuse it with prevent_close().
  virtual Result<void> close(std::string_view label) = 0;
  // Destroys the window without asking.
  virtual Result<void> destroy(std::string_view label) = 0;
  virtual Result<void> set_size(std::string_view label, int width, int height) = 0;  // logical
  virtual Result<void> set_position(std::string_view label, int x, int y) = 0;       // physical
  virtual Result<void> set_content_protection(std::string_view label, bool on) = 0;
  // Moves the window with the pointer, from the mouse press the page is handling.
  virtual Result<void> start_dragging(std::string_view label) = 0;
  // The picture of the window's page, handed to `done` on the main thread.
  virtual void snapshot(std::string_view label, std::function<void(Result<Snapshot>)> done) = 0;

  // Monitors in the window system's order, with the primary one marked.
  virtual Result<std::vector<Monitor>> monitors() = 0;
};

// The GTK 3 + WebKitGTK 4.1 shell (X11). Call on the thread that will run the loop; fails with
// "no display" when GTK cannot open one.
Result<std::unique_ptr<Shell>> make_gtk_shell(ShellConfig config);

}  // namespace vq::platform
