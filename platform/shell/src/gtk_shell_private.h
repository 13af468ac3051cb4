#pragma once
// The shell over GTK 3 and WebKitGTK 4.1 on X11: its window entry and its class, whose members are
// defined by area:
//   gtk_shell.cpp             the loop, the windows and their webviews, the page's calls
//   gtk_shell_grips.cpp       the resize grips of a frameless window
//   gtk_shell_scheme.cpp      the page's URI scheme and the navigation policy
//   gtk_shell_spare.cpp       the window kept ready (keep_ready) and the reuse of its webview
//   gtk_shell_automation.cpp  snapshots and the automation session
//
// Traps the shell works around:
// - GTK and WebKit are single-threaded: every widget call happens on the main thread, reached
//   from other threads through MainQueue. A call made on the main thread runs at once; waiting on
//   the loop from the loop would deadlock.
// - Each window gets its own WebKitUserContentManager, so the script-message signal names the
//   webview (and so the window) that sent a call; the page's contents cannot choose it.
// - Signal handlers are disconnected before the window entry they point to is freed.
// - Positions arrive in physical pixels; GTK on X11 works in logical pixels (physical / scale).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main_queue.h"
#include "resize_edges.h"
#include "vq/base/result.h"
#include "vq/platform/glib_handles.h"
#include "vq/platform/shell.h"

namespace vq::platform::detail {

class GtkShell;

// One window and its webview. Its address is signal user data: neither copied nor moved.
struct WindowEntry {
  WindowEntry() = default;
  WindowEntry(const WindowEntry&) = delete;
  WindowEntry& operator=(const WindowEntry&) = delete;

  GtkShell* shell = nullptr;
  uint64_t serial = 0;
  std::string label;
  GtkWindow* window = nullptr;  // a toplevel: GTK holds it until gtk_widget_destroy
  WebKitWebView* view = nullptr;
  std::string page;  // the page path the view loaded
  GObjectPtr<WebKitUserContentManager> content;
  bool resizable = true;
  bool content_protection = false;
  bool focused = true;
  // Hidden until the page reports its first view (or the fallback fires); the fallback's source.
  bool waiting_for_page = false;
  guint page_fallback = 0;
  // The last primary-button press on the page, for start_dragging.
  bool pressed = false;
  guint press_button = 0;
  gint press_x_root = 0;
  gint press_y_root = 0;
  guint32 press_time = 0;
  // When the page was last loaded again after its process ended (g_get_monotonic_time), and
  // whether it was left ended: a page that could not live is not kept for another window.
  gint64 reloaded_at = 0;
  bool page_left_ended = false;
  // Kept ready for its label and not yet taken over: outside windows_, so nothing finds it by label.
  bool spare = false;
  // On screen (mapped), and whether it is to take the keyboard once it is (without a window manager).
  bool mapped = false;
  bool keyboard_on_map = false;
  // Frameless and resizable: the grips along the top, bottom, left and right sides while the window
  // is realised, their rectangles in the window, and the edge whose pointer shape they show.
  bool resize_grips = false;
  std::array<GdkWindow*, 4> grips{};
  std::array<GdkRectangle, 4> grip_areas{};
  ResizeEdge grip_shape = ResizeEdge::kNone;
};

Error window_not_found(std::string_view label);
Error loop_not_running();

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config) : config_(std::move(config)), queue_(std::make_shared<MainQueue>()) {}
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  ~GtkShell() override;

  Result<void> init();

  void set_invoke_handler(InvokeHandler handler) override { invoke_handler_ = std::move(handler); }
  void set_window_event_handler(WindowEventHandler handler) override { window_handler_ = std::move(handler); }

  Result<int> run(std::function<void()> on_ready) override;
  void exit(int code) override;
  bool dispatch(std::function<void()> task) override { return queue_->run_or_post(std::move(task)); }
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override;
  void emit_all(std::string_view event, const nlohmann::ordered_json& payload) override;
  Result<void> create_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> page_ready(std::string_view label) override;
  void keep_ready(WindowOptions options) override;
  Result<void> minimize(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> maximize(std::string_view label) override;
  Result<void> unmaximize(std::string_view label) override;
  Result<void> toggle_maximize(std::string_view label) override;
  Result<bool> is_maximized(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<bool> is_focused(std::string_view label) override;
  Result<void> close(std::string_view label) override;
  Result<void> destroy(std::string_view label) override;
  Result<void> set_size(std::string_view label, int width, int height) override;
  Result<void> set_position(std::string_view label, int x, int y) override;
  Result<void> set_content_protection(std::string_view label, bool on) override;
  Result<void> start_dragging(std::string_view label) override;
  void snapshot(std::string_view label, std::function<void(Result<Snapshot>)> done) override;
  Result<std::vector<Monitor>> monitors() override;

 private:
  template <class F>
  auto on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (queue_->on_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    bool posted = queue_->post([promise, fn = std::move(fn)]() mutable {
      try {
        promise->set_value(fn());
      } catch (...) {
        promise->set_value(R(unexpected("window request failed")));
      }
    });
    if (!posted) return R(unexpected(loop_not_running()));
    return future.get();
  }

  template <class F>
  Result<void> with_window(std::string_view label, F fn) {
    return on_main([this, label = std::string(label), fn]() -> Result<void> {
      WindowEntry* e = find(label);
      if (e == nullptr) return unexpected(window_not_found(label));
      fn(e);
      return ok();
    });
  }

  template <class F>
  Result<bool> query(std::string_view label, F fn) {
    return on_main([this, label = std::string(label), fn]() -> Result<bool> {
      WindowEntry* e = find(label);
      if (e == nullptr) return unexpected(window_not_found(label));
      return fn(e);
    });
  }

  // ---- windows and their pages (gtk_shell.cpp) ----

  WindowEntry* find(std::string_view label);
  WindowEntry* find_serial(uint64_t serial);
  static void evaluate(WindowEntry* entry, const std::string& script);
  static void stop_waiting(WindowEntry* e);
  static void reveal(WindowEntry* e);
  static void take_keyboard(WindowEntry* e);
  static gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer data);
  static gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer data);
  static void focus_on_press(WindowEntry* e, guint32 time);
  static gboolean on_page_fallback(gpointer data);
  void deliver(WindowEvent& event);
  Result<void> create_window_now(const WindowOptions& o);
  std::unique_ptr<WindowEntry> new_entry(const std::string& label, const std::string& page_path,
                                         WebKitWebView* related = nullptr);
  static void attach_window(WindowEntry* e);
  static void configure(WindowEntry* e, const WindowOptions& o, WindowEntry* owner);
  void destroy_entry(const std::string& label);
  void destroy_all_windows();
  void finish();
  void on_page_call(WindowEntry* e, std::string_view message);

  // C callbacks: each one is a boundary, nothing escapes.
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_key_press(GtkWidget* view, GdkEventKey* event, gpointer);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data);

  // ---- resize grips of a frameless window (gtk_shell_grips.cpp) ----

  static void connect_grips(WindowEntry* e);
  static void on_grips_realize(GtkWidget* widget, gpointer data);
  static void release_grips(WindowEntry* e);
  static void on_grips_unrealize(GtkWidget*, gpointer data);
  static void place_grips(WindowEntry* e);
  static void on_grips_allocate(GtkWidget*, GdkRectangle*, gpointer data);
  static gboolean on_grips_configure(GtkWidget*, GdkEventConfigure*, gpointer data);
  static void on_grips_map(GtkWidget*, gpointer data);
  static gboolean on_grips_state(GtkWidget*, GdkEventWindowState*, gpointer data);
  static gboolean on_grip_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data);
  static gboolean on_grip_press(GtkWidget*, GdkEventButton* event, gpointer data);

  // ---- the page's scheme and the navigation policy (gtk_shell_scheme.cpp) ----

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  void refused(WindowEntry* e, WebKitPolicyDecision* decision);

  // ---- the window kept ready (gtk_shell_spare.cpp) ----

  std::unique_ptr<WindowEntry> take_spare(const WindowOptions& o);
  bool keeps_again(const WindowEntry* e);
  void keep_again(WindowEntry* e);
  bool spare_wanted();
  void schedule_spare();
  static gboolean on_make_spare(gpointer data);

  // ---- snapshots and the automation session (gtk_shell_automation.cpp) ----

  static void on_snapshot(GObject* source, GAsyncResult* result, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data);

  ShellConfig config_;
  std::shared_ptr<MainQueue> queue_;
  GObjectPtr<WebKitWebContext> context_;
  // Main thread only, like everything below.
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows_;
  InvokeHandler invoke_handler_;
  WindowEventHandler window_handler_;
  uint64_t next_serial_ = 0;
  std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;  // guarded by labels_mutex_
  // The window kept ready: what keep_ready asked for, the loaded spare (outside windows_) and the
  // page it loaded, the idle source that will make it, and whether a page is up so it may be made.
  std::optional<WindowOptions> spare_options_;
  std::unique_ptr<WindowEntry> spare_;
  std::string spare_page_;
  guint spare_source_ = 0;
  bool spare_allowed_ = false;
  std::string spare_host_;  // the window whose web process the spare shares
  bool running_ = false;
  bool finished_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace vq::platform::detail
