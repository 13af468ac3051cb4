// The shell over GTK 3 and WebKitGTK 4.1 on X11.
//
// Traps this file works around:
// - GTK and WebKit are single-threaded: every widget call happens on the main thread, reached
//   from other threads through MainQueue. A call made on the main thread runs at once; waiting on
//   the loop from the loop would deadlock.
// - Each window gets its own WebKitUserContentManager, so the script-message signal names the
//   webview (and so the window) that sent a call; the page's contents cannot choose it.
// - Signal handlers are disconnected before the window entry they point to is freed.
// - Positions arrive in physical pixels; GTK on X11 works in logical pixels (physical / scale).
// - A new webview starts a web process and loads the page, which takes a second or more; the window
//   kept ready (keep_ready) has done both before it is asked for. It is never realised until it is
//   taken over, so it has no X window, no place in the window cycle and can still take any visual.
//   Its page runs in the web process of the first page that came up (a related view): a process of
//   its own would hold as much memory again for a window that mostly waits.
// - WebKit does not give back what a webview took in its web process (about 2 MB a view, shared
//   with the main window's page), so the window kept ready is made once: when the window that took
//   it over goes, its webview moves into a new, never realised toplevel and is kept again, its page
//   left running. Only the toplevel is new each time, so every window property starts afresh.
// - A frameless window has no frame to be resized by: input-only windows along its sides, stacked
//   above the page's own window, take the pointer there, show the resize shape and start the window
//   system's resize (GDK runs it itself when no window manager is there).

#include <cairo.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "main_queue.h"
#include "page_bridge.h"
#include "resize_edges.h"
#include "vq/base/diag.h"
#include "vq/base/json_text.h"
#include "vq/platform/assets.h"
#include "vq/platform/glib_handles.h"
#include "vq/platform/shell.h"

namespace vq::platform {
namespace {

using detail::MainQueue;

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
  // Frameless and resizable: the grips along the top, bottom, left and right sides while the window
  // is realised, their rectangles in the window, and the edge whose pointer shape they show.
  // On screen (mapped), and whether it is to take the keyboard once it is (without a window manager).
  bool mapped = false;
  bool keyboard_on_map = false;
  bool resize_grips = false;
  std::array<GdkWindow*, 4> grips{};
  std::array<GdkRectangle, 4> grip_areas{};
  detail::ResizeEdge grip_shape = detail::ResizeEdge::kNone;
};

Error window_not_found(std::string_view label) {
  return Error(ErrorCode::kNotFound, fmt::format("window `{}` not found", label));
}

Error loop_not_running() { return Error(ErrorCode::kUnavailable, "window loop not running"); }

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config) : config_(std::move(config)), queue_(std::make_shared<MainQueue>()) {}
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  ~GtkShell() override {
    destroy_all_windows();
    queue_->close();
    if (spare_source_ != 0) g_source_remove(std::exchange(spare_source_, 0));
    if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
  }

  Result<void> init() {
    context_.reset(webkit_web_context_new());
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    std::string scheme(kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // Module scripts are fetched in CORS mode; without this the page's own scripts would not load.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &GtkShell::on_scheme_request, this,
                                           nullptr);
    if (config_.automation) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&GtkShell::on_automation_started),
                       this);
    }
    return ok();
  }

  void set_invoke_handler(InvokeHandler handler) override { invoke_handler_ = std::move(handler); }
  void set_window_event_handler(WindowEventHandler handler) override { window_handler_ = std::move(handler); }

  Result<int> run(std::function<void()> on_ready) override {
    if (!queue_->on_main_thread()) return unexpected("the loop runs on the thread that made the shell");
    if (running_ || finished_) return unexpected("window loop already ran");
    running_ = true;
    for (const WindowOptions& options : config_.windows) {
      auto created = create_window_now(options);
      if (!created) {
        finish();
        return unexpected(std::move(created).error());
      }
    }
    if (on_ready) {
      try {
        on_ready();
      } catch (const std::exception& e) {
        diag::log("shell", "ready handler failed: {}", e.what());
        quit_requested_ = true;
        exit_code_ = 1;
      }
    }
    if (!quit_requested_) gtk_main();
    finish();
    return exit_code_;
  }

  void exit(int code) override {
    queue_->run_or_post([this, code] {
      if (quit_requested_) return;
      quit_requested_ = true;
      exit_code_ = code;
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  bool dispatch(std::function<void()> task) override { return queue_->run_or_post(std::move(task)); }

  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override {
    // Serialised here, on the sender's thread; the loop only hands the script to the page.
    std::string script = detail::event_script(event, compact_json(payload));
    queue_->run_or_post([this, label = std::string(label), script = std::move(script)] {
      if (WindowEntry* entry = find(label)) evaluate(entry, script);
    });
  }

  void emit_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::string script = detail::event_script(event, compact_json(payload));
    queue_->run_or_post([this, script = std::move(script)] {
      for (auto& [label, entry] : windows_) evaluate(entry.get(), script);
    });
  }

  Result<void> create_window(const WindowOptions& options) override {
    return on_main([this, options]() -> Result<void> {
      if (!running_) return unexpected(loop_not_running());
      return create_window_now(options);
    });
  }

  // Read from a copy of the labels, never from the loop: a thread that asks whether a window exists
  // (the account watch asks for "reader") must not wait on a main thread that may be waiting on it.
  bool has_window(std::string_view label) override {
    std::lock_guard lock(labels_mutex_);
    return labels_.contains(label);
  }

  Result<void> show(std::string_view label) override {
    return with_window(label, [](WindowEntry* e) {
      stop_waiting(e);
      gtk_widget_show_all(GTK_WIDGET(e->window));
    });
  }
  Result<void> hide(std::string_view label) override {
    return with_window(label, [](WindowEntry* e) { gtk_widget_hide(GTK_WIDGET(e->window)); });
  }
  Result<void> focus(std::string_view label) override {
    return with_window(label, [](WindowEntry* e) {
      stop_waiting(e);
      gtk_widget_show_all(GTK_WIDGET(e->window));
      take_keyboard(e);
    });
  }
  Result<void> page_ready(std::string_view label) override {
    return with_window(label, [this](WindowEntry* e) {
      reveal(e);
      // A page is up: the window kept ready can load now without slowing the first one down, in
      // that page's process.
      if (!spare_allowed_) spare_host_ = e->label;
      spare_allowed_ = true;
      schedule_spare();
    });
  }

  void keep_ready(WindowOptions options) override {
    queue_->run_or_post([this, options = std::move(options)]() mutable {
      spare_options_ = std::move(options);
      schedule_spare();
    });
  }
  Result<void> minimize(std::string_view label) override {
    return with_window(label, [](WindowEntry* e) { gtk_window_iconify(e->window); });
  }
  Result<void> unminimize(std::string_view label) override {
    return with_window(label, [](WindowEntry* e) { gtk_window_deiconify(e->window); });
  }
  Result<void> maximize(std::string_view label) override {
    return with_window(label, [](WindowEntry* e) { gtk_window_maximize(e->window); });
  }
  Result<void> unmaximize(std::string_view label) override {
    return with_window(label, [](WindowEntry* e) { gtk_window_unmaximize(e->window); });
  }
  Result<void> toggle_maximize(std::string_view label) override {
    return with_window(label, [](WindowEntry* e) {
      if (gtk_window_is_maximized(e->window)) {
        gtk_window_unmaximize(e->window);
      } else {
        gtk_window_maximize(e->window);
      }
    });
  }
  Result<bool> is_maximized(std::string_view label) override {
    return query(label, [](WindowEntry* e) { return gtk_window_is_maximized(e->window) != FALSE; });
  }
  Result<bool> is_visible(std::string_view label) override {
    return query(label,
                 [](WindowEntry* e) { return gtk_widget_get_visible(GTK_WIDGET(e->window)) != FALSE; });
  }
  Result<bool> is_focused(std::string_view label) override {
    return query(label, [](WindowEntry* e) { return gtk_window_has_toplevel_focus(e->window) != FALSE; });
  }

  Result<void> close(std::string_view label) override {
    return on_main([this, label = std::string(label)]() -> Result<void> {
      WindowEntry* entry = find(label);
      if (entry == nullptr) return unexpected(window_not_found(label));
      WindowEvent event{WindowEventKind::kCloseRequested, label};
      deliver(event);
      if (!event.close_prevented) destroy_entry(label);
      return ok();
    });
  }

  Result<void> destroy(std::string_view label) override {
    return on_main([this, label = std::string(label)]() -> Result<void> {
      if (find(label) == nullptr) return unexpected(window_not_found(label));
      destroy_entry(label);
      return ok();
    });
  }

  Result<void> set_size(std::string_view label, int width, int height) override {
    if (width <= 0 || height <= 0) return unexpected(ErrorCode::kInvalidInput, "window size out of range");
    return with_window(label, [width, height](WindowEntry* e) {
      if (!e->resizable) gtk_widget_set_size_request(GTK_WIDGET(e->view), width, height);
      gtk_window_resize(e->window, width, height);
    });
  }

  Result<void> set_position(std::string_view label, int x, int y) override {
    return with_window(label, [x, y](WindowEntry* e) { move_physical(e->window, x, y); });
  }

  Result<void> set_content_protection(std::string_view label, bool on) override {
    // X11 has no way to keep a window out of screen captures; the flag is only remembered.
    return with_window(label, [on](WindowEntry* e) { e->content_protection = on; });
  }

  Result<void> start_dragging(std::string_view label) override {
    return on_main([this, label = std::string(label)]() -> Result<void> {
      WindowEntry* e = find(label);
      if (e == nullptr) return unexpected(window_not_found(label));
      if (!e->pressed) return unexpected("no mouse press to drag from");
      e->pressed = false;
      gtk_window_begin_move_drag(e->window, static_cast<gint>(e->press_button), e->press_x_root,
                                 e->press_y_root, e->press_time);
      return ok();
    });
  }

  void snapshot(std::string_view label, std::function<void(Result<Snapshot>)> done) override {
    queue_->run_or_post([this, label = std::string(label), done = std::move(done)]() mutable {
      WindowEntry* e = find(label);
      if (e == nullptr) {
        done(unexpected(window_not_found(label)));
        return;
      }
      auto* heap = new std::function<void(Result<Snapshot>)>(std::move(done));
      webkit_web_view_get_snapshot(e->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                   nullptr, &GtkShell::on_snapshot, heap);
    });
  }

  Result<std::vector<Monitor>> monitors() override {
    return on_main([]() -> Result<std::vector<Monitor>> {
      GdkDisplay* display = gdk_display_get_default();
      if (display == nullptr) return unexpected(ErrorCode::kUnavailable, "no display");
      GdkMonitor* primary = gdk_display_get_primary_monitor(display);
      std::vector<Monitor> list;
      int n = gdk_display_get_n_monitors(display);
      for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (m == nullptr) continue;
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        int scale = std::max(1, gdk_monitor_get_scale_factor(m));
        Monitor info;
        const char* model = gdk_monitor_get_model(m);
        info.name = model != nullptr ? model : "";
        // GDK reports logical pixels; the rest of the program works in physical ones.
        info.x = g.x * scale;
        info.y = g.y * scale;
        info.width = static_cast<uint32_t>(std::max(0, g.width) * scale);
        info.height = static_cast<uint32_t>(std::max(0, g.height) * scale);
        info.scale = scale;
        int milli_hz = gdk_monitor_get_refresh_rate(m);
        uint32_t hz = milli_hz > 0 ? static_cast<uint32_t>((milli_hz + 500) / 1000) : 0;
        if (hz >= 2) info.refresh_hz = hz;
        info.primary = (m == primary);
        list.push_back(std::move(info));
      }
      return list;
    });
  }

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

  WindowEntry* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  WindowEntry* find_serial(uint64_t serial) {
    for (auto& [label, entry] : windows_) {
      if (entry->serial == serial) return entry.get();
    }
    // The spare's page asks for its state while it loads; the answer reaches it there too.
    if (spare_ && spare_->serial == serial) return spare_.get();
    return nullptr;
  }

  static void evaluate(WindowEntry* entry, const std::string& script) {
    webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // A window shown by request no longer waits for its page.
  static void stop_waiting(WindowEntry* e) {
    e->waiting_for_page = false;
    if (e->page_fallback != 0) g_source_remove(std::exchange(e->page_fallback, 0));
  }

  // Shows a window that waited for its page, once.
  static void reveal(WindowEntry* e) {
    if (!e->waiting_for_page) return;
    stop_waiting(e);
    gtk_widget_show_all(GTK_WIDGET(e->window));
    if (e->focused) take_keyboard(e);
  }

  // Raises the window with the keyboard focus: through the window manager when one runs (it may
  // refuse, as it refuses any program stealing the focus), or else directly once the window is on
  // screen, since X alone gives a newly shown window nothing.
  static void take_keyboard(WindowEntry* e) {
    gtk_window_present(e->window);
    gtk_widget_grab_focus(GTK_WIDGET(e->view));
    GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(e->window));
    if (top == nullptr || window_manager_running(top)) return;
    if (e->mapped) {
      gdk_window_focus(top, GDK_CURRENT_TIME);
    } else {
      e->keyboard_on_map = true;
    }
  }

  static gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    e->mapped = true;
    GdkWindow* top = gtk_widget_get_window(widget);
    if (std::exchange(e->keyboard_on_map, false) && top != nullptr && !window_manager_running(top))
      gdk_window_focus(top, GDK_CURRENT_TIME);
    return FALSE;
  }

  static gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowEntry*>(data)->mapped = false;
    return FALSE;
  }

  // Whether a window manager runs on the window's screen (it announces itself and takes part in
  // focusing); asked again on every use, since one may start or end while the program runs.
  static bool window_manager_running(GdkWindow* window) {
    return gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(window),
                                               gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")) != FALSE;
  }

  // Without a window manager nobody gives a clicked window the keyboard: X leaves it where the last
  // focus request put it. The press does, as a window manager would.
  static void focus_on_press(WindowEntry* e, guint32 time) {
    GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(e->window));
    if (top == nullptr || gtk_window_has_toplevel_focus(e->window) || window_manager_running(top)) return;
    gdk_window_focus(top, time);
  }

  static gboolean on_page_fallback(gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    e->page_fallback = 0;
    if (e->waiting_for_page)
      diag::log("shell", "page of `{}` reported no first view; shown all the same", e->label);
    reveal(e);
    return G_SOURCE_REMOVE;
  }

  static void move_physical(GtkWindow* window, int x, int y) {
    int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    gtk_window_move(window, x / scale, y / scale);
  }

  void deliver(WindowEvent& event) {
    if (!window_handler_) return;
    try {
      window_handler_(event);
    } catch (const std::exception& e) {
      diag::log("shell", "window event handler failed: {}", e.what());
    }
  }

  Result<void> create_window_now(const WindowOptions& o) {
    if (o.label.empty()) return unexpected(ErrorCode::kInvalidInput, "window label is empty");
    if (find(o.label) != nullptr) {
      return unexpected(ErrorCode::kInvalidInput,
                        fmt::format("a window labelled `{}` already exists", o.label));
    }
    WindowEntry* owner = nullptr;
    if (o.owner) {
      owner = find(*o.owner);
      if (owner == nullptr) return unexpected(window_not_found(*o.owner));
    }
    if (o.width <= 0 || o.height <= 0)
      return unexpected(ErrorCode::kInvalidInput, "window size out of range");

    std::unique_ptr<WindowEntry> entry = take_spare(o);
    if (!entry) entry = new_entry(o.label, o.page);
    WindowEntry* e = entry.get();
    configure(e, o, owner);
    windows_.emplace(o.label, std::move(entry));
    {
      std::lock_guard lock(labels_mutex_);
      labels_.insert(o.label);
    }

    if (o.visible && o.shown_when_ready) {
      e->waiting_for_page = true;
      // Sized and realised now, so the page lays out at the window's size while it is hidden.
      gtk_widget_show(GTK_WIDGET(e->view));
      gtk_widget_realize(GTK_WIDGET(e->window));
      e->page_fallback = g_timeout_add_seconds(kPageReadyFallbackSeconds, &GtkShell::on_page_fallback, e);
    } else if (o.visible) {
      // A window manager focuses a new window itself when it is made focused (focus on map).
      e->keyboard_on_map = o.focused;
      gtk_widget_show_all(GTK_WIDGET(e->window));
    } else {
      gtk_widget_show(GTK_WIDGET(e->view));
    }
    return ok();
  }

  // The spare, when it was kept for this label and page; it keeps its serial, so the answers to
  // what its page asked before are still delivered.
  std::unique_ptr<WindowEntry> take_spare(const WindowOptions& o) {
    if (!spare_ || spare_->label != o.label || spare_page_ != o.page) return nullptr;
    spare_->spare = false;
    diag::log("shell", "window `{}` takes over the page kept ready", o.label);
    return std::move(spare_);
  }

  // A window and its webview loading `page`, with no window properties set yet; with `related`, the
  // page runs in the web process of that view.
  std::unique_ptr<WindowEntry> new_entry(const std::string& label, const std::string& page_path,
                                         WebKitWebView* related = nullptr) {
    auto entry = std::make_unique<WindowEntry>();
    WindowEntry* e = entry.get();
    e->shell = this;
    e->serial = ++next_serial_;
    e->label = label;
    e->page = page_path;

    e->content.reset(webkit_user_content_manager_new());
    WebKitUserScript* script = webkit_user_script_new(
        std::string(detail::bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(e->content.get(), script);
    webkit_user_script_unref(script);
    std::string signal = fmt::format("script-message-received::{}", detail::kMessageHandlerName);
    g_signal_connect(e->content.get(), signal.c_str(), G_CALLBACK(&GtkShell::on_script_message), e);
    webkit_user_content_manager_register_script_message_handler(
        e->content.get(), std::string(detail::kMessageHandlerName).c_str());

    // A related view takes its web context and automation from the view it shares a process with;
    // naming them again is refused.
    e->view =
        WEBKIT_WEB_VIEW(related != nullptr ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                          "user-content-manager", e->content.get(), nullptr)
                                           : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                          "user-content-manager", e->content.get(),
                                                          "is-controlled-by-automation",
                                                          config_.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(e->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, diag::verbose());
    g_signal_connect(e->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), e);
    g_signal_connect(e->view, "button-press-event", G_CALLBACK(&GtkShell::on_button_press), e);
    g_signal_connect(e->view, "button-release-event", G_CALLBACK(&GtkShell::on_button_release), e);
    g_signal_connect(e->view, "key-press-event", G_CALLBACK(&GtkShell::on_key_press), e);
    g_signal_connect(e->view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), e);
    attach_window(e);

    std::string page = page_path;
    while (!page.empty() && page.front() == '/') page.erase(page.begin());
    std::string uri = fmt::format("{}/{}", kAppOrigin, page);
    webkit_web_view_load_uri(e->view, uri.c_str());
    return entry;
  }

  // A new toplevel around the entry's view, with no window properties set yet.
  static void attach_window(WindowEntry* e) {
    e->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_container_add(GTK_CONTAINER(e->window), GTK_WIDGET(e->view));
    g_signal_connect(e->window, "delete-event", G_CALLBACK(&GtkShell::on_delete), e);
    g_signal_connect(e->window, "destroy", G_CALLBACK(&GtkShell::on_destroy), e);
    g_signal_connect(e->window, "focus-in-event", G_CALLBACK(&GtkShell::on_focus_in), e);
    g_signal_connect(e->window, "focus-out-event", G_CALLBACK(&GtkShell::on_focus_out), e);
    g_signal_connect(e->window, "map-event", G_CALLBACK(&GtkShell::on_map_event), e);
    g_signal_connect(e->window, "unmap-event", G_CALLBACK(&GtkShell::on_unmap_event), e);
  }

  // Whether the window holding the label kept ready, now going, is to be kept again in its place.
  bool keeps_again(const WindowEntry* e) {
    if (e->spare || e->page_left_ended || !spare_options_ || !spare_allowed_ || spare_ || !running_ ||
        quit_requested_)
      return false;
    if (spare_options_->label != e->label || spare_options_->page != e->page) return false;
    auto it = windows_.find(e->label);
    return it != windows_.end() && it->second.get() == e;
  }

  // The going window's view, its page still running, kept ready again in a new toplevel; the old
  // one is destroyed without it. Called from the old toplevel's "destroy", before GTK destroys its
  // children. Its serial stays, so answers to its page still reach it.
  void keep_again(WindowEntry* e) {
    g_object_ref(e->view);
    gtk_container_remove(GTK_CONTAINER(e->window), GTK_WIDGET(e->view));
    attach_window(e);
    g_object_unref(e->view);
    e->spare = true;
    e->mapped = false;
    e->keyboard_on_map = false;
    e->pressed = false;
    e->resize_grips = false;
    e->grip_shape = detail::ResizeEdge::kNone;
    gtk_widget_show(GTK_WIDGET(e->view));
    spare_page_ = e->page;
  }

  // A resizable window's default size is cut to the primary monitor's work area (never below its
  // minimum), so on a small screen its edges and corners stay on screen to be reached.
  static void fit_default_size_to_screen(GtkWindow* window, const WindowOptions& o) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return;
    const int width = std::max(std::min(o.width, area.width), o.min_width.value_or(1));
    const int height = std::max(std::min(o.height, area.height), o.min_height.value_or(1));
    if (width != o.width || height != o.height) gtk_window_set_default_size(window, width, height);
  }

  // The window's properties. Called once per window, before it is realised (the visual and the
  // type hint only take effect then), on a new window or on the spare it takes over.
  static void configure(WindowEntry* e, const WindowOptions& o, WindowEntry* owner) {
    e->resizable = o.resizable;
    e->content_protection = o.content_protection;
    e->focused = o.focused;

    gtk_window_set_title(e->window, o.title.c_str());
    gtk_window_set_decorated(e->window, o.decorations);
    gtk_window_set_resizable(e->window, o.resizable);
    gtk_window_set_keep_above(e->window, o.always_on_top);
    gtk_window_set_skip_taskbar_hint(e->window, o.skip_taskbar);
    gtk_window_set_skip_pager_hint(e->window, o.skip_taskbar);
    gtk_window_set_focus_on_map(e->window, o.focused);
    if (!o.minimizable && !o.maximizable) gtk_window_set_type_hint(e->window, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_default_size(e->window, o.width, o.height);
    if (o.resizable) fit_default_size_to_screen(e->window, o);
    if (o.min_width || o.min_height) {
      GdkGeometry hints{};
      hints.min_width = o.min_width.value_or(1);
      hints.min_height = o.min_height.value_or(1);
      gtk_window_set_geometry_hints(e->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (owner != nullptr) {
      gtk_window_set_transient_for(e->window, owner->window);
      gtk_window_set_destroy_with_parent(e->window, TRUE);
    }
    if (o.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(e->window));
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(GTK_WIDGET(e->window), visual);
      gtk_widget_set_app_paintable(GTK_WIDGET(e->window), TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(e->view, &clear);
    }
    if (o.centered) gtk_window_set_position(e->window, GTK_WIN_POS_CENTER);
    if (o.x && o.y) move_physical(e->window, *o.x, *o.y);
    if (o.maximized) gtk_window_maximize(e->window);
    if (!o.resizable) gtk_widget_set_size_request(GTK_WIDGET(e->view), o.width, o.height);
    e->resize_grips = o.resizable && !o.decorations;
    if (e->resize_grips) {
      g_signal_connect_after(e->window, "realize", G_CALLBACK(&GtkShell::on_grips_realize), e);
      g_signal_connect(e->window, "unrealize", G_CALLBACK(&GtkShell::on_grips_unrealize), e);
      g_signal_connect_after(e->window, "size-allocate", G_CALLBACK(&GtkShell::on_grips_allocate), e);
      g_signal_connect_after(e->window, "configure-event", G_CALLBACK(&GtkShell::on_grips_configure), e);
      g_signal_connect_after(e->window, "map", G_CALLBACK(&GtkShell::on_grips_map), e);
      g_signal_connect(e->window, "window-state-event", G_CALLBACK(&GtkShell::on_grips_state), e);
      g_signal_connect(e->window, "motion-notify-event", G_CALLBACK(&GtkShell::on_grip_motion), e);
      g_signal_connect(e->window, "button-press-event", G_CALLBACK(&GtkShell::on_grip_press), e);
    }
  }

  // ---- resize grips of a frameless window ----

  static void on_grips_realize(GtkWidget* widget, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_CHILD;
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.width = 1;
    attributes.height = 1;
    attributes.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                            GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK;
    for (GdkWindow*& grip : e->grips) {
      grip = gdk_window_new(gtk_widget_get_window(widget), &attributes, 0);
      // X windows of their own: the page's window may be one, and only a sibling of the same kind
      // can be stacked above it and take the pointer first.
      gdk_window_ensure_native(grip);
      gtk_widget_register_window(widget, grip);
    }
    e->grip_shape = detail::ResizeEdge::kNone;
    place_grips(e);
  }

  static void release_grips(WindowEntry* e) {
    for (GdkWindow*& grip : e->grips) {
      if (grip == nullptr) continue;
      gtk_widget_unregister_window(GTK_WIDGET(e->window), grip);
      gdk_window_destroy(std::exchange(grip, nullptr));
    }
  }

  static void on_grips_unrealize(GtkWidget*, gpointer data) {
    release_grips(static_cast<WindowEntry*>(data));
  }

  // Along the sides, above the page's window; out of the way while the window fills its monitor.
  static void place_grips(WindowEntry* e) {
    if (e->grips[0] == nullptr) return;
    GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(e->window));
    const int w = gdk_window_get_width(top);
    const int h = gdk_window_get_height(top);
    const int b = detail::kResizeBorder;
    e->grip_areas = {GdkRectangle{0, 0, w, b}, GdkRectangle{0, h - b, w, b}, GdkRectangle{0, 0, b, h},
                     GdkRectangle{w - b, 0, b, h}};
    const GdkWindowState state = gdk_window_get_state(top);
    const bool filling =
        (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) != 0;
    for (size_t i = 0; i < e->grips.size(); ++i) {
      const GdkRectangle& r = e->grip_areas[i];
      gdk_window_move_resize(e->grips[i], r.x, r.y, std::max(1, r.width), std::max(1, r.height));
      if (filling || w <= 2 * b || h <= 2 * b) {
        gdk_window_hide(e->grips[i]);
      } else {
        gdk_window_show(e->grips[i]);  // shown windows are raised above their siblings
      }
    }
  }

  static void on_grips_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
    place_grips(static_cast<WindowEntry*>(data));
  }
  static gboolean on_grips_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    place_grips(static_cast<WindowEntry*>(data));
    return FALSE;
  }
  static void on_grips_map(GtkWidget*, gpointer data) { place_grips(static_cast<WindowEntry*>(data)); }
  static gboolean on_grips_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
    place_grips(static_cast<WindowEntry*>(data));
    return FALSE;
  }

  // The edge under an event on one of the grips; none for any other window's event.
  static detail::ResizeEdge grip_edge(WindowEntry* e, GdkWindow* window, double x, double y) {
    for (size_t i = 0; i < e->grips.size(); ++i) {
      if (e->grips[i] != window || window == nullptr) continue;
      GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(e->window));
      return detail::resize_edge_at(e->grip_areas[i].x + static_cast<int>(x),
                                    e->grip_areas[i].y + static_cast<int>(y), gdk_window_get_width(top),
                                    gdk_window_get_height(top));
    }
    return detail::ResizeEdge::kNone;
  }

  static std::optional<GdkWindowEdge> window_edge(detail::ResizeEdge edge) {
    using detail::ResizeEdge;
    switch (edge) {
      case ResizeEdge::kTop:
        return GDK_WINDOW_EDGE_NORTH;
      case ResizeEdge::kBottom:
        return GDK_WINDOW_EDGE_SOUTH;
      case ResizeEdge::kLeft:
        return GDK_WINDOW_EDGE_WEST;
      case ResizeEdge::kRight:
        return GDK_WINDOW_EDGE_EAST;
      case ResizeEdge::kTopLeft:
        return GDK_WINDOW_EDGE_NORTH_WEST;
      case ResizeEdge::kTopRight:
        return GDK_WINDOW_EDGE_NORTH_EAST;
      case ResizeEdge::kBottomLeft:
        return GDK_WINDOW_EDGE_SOUTH_WEST;
      case ResizeEdge::kBottomRight:
        return GDK_WINDOW_EDGE_SOUTH_EAST;
      case ResizeEdge::kNone:
        break;
    }
    return std::nullopt;
  }

  // The resize shape of the theme, or the X server's own when the theme has none.
  static GdkCursor* edge_cursor(GdkDisplay* display, detail::ResizeEdge edge) {
    using detail::ResizeEdge;
    struct Shape {
      const char* name;
      GdkCursorType fallback;
    };
    Shape shape{"default", GDK_LEFT_PTR};
    switch (edge) {
      case ResizeEdge::kTop:
        shape = {"n-resize", GDK_TOP_SIDE};
        break;
      case ResizeEdge::kBottom:
        shape = {"s-resize", GDK_BOTTOM_SIDE};
        break;
      case ResizeEdge::kLeft:
        shape = {"w-resize", GDK_LEFT_SIDE};
        break;
      case ResizeEdge::kRight:
        shape = {"e-resize", GDK_RIGHT_SIDE};
        break;
      case ResizeEdge::kTopLeft:
        shape = {"nw-resize", GDK_TOP_LEFT_CORNER};
        break;
      case ResizeEdge::kTopRight:
        shape = {"ne-resize", GDK_TOP_RIGHT_CORNER};
        break;
      case ResizeEdge::kBottomLeft:
        shape = {"sw-resize", GDK_BOTTOM_LEFT_CORNER};
        break;
      case ResizeEdge::kBottomRight:
        shape = {"se-resize", GDK_BOTTOM_RIGHT_CORNER};
        break;
      case ResizeEdge::kNone:
        break;
    }
    GdkCursor* cursor = gdk_cursor_new_from_name(display, shape.name);
    return cursor != nullptr ? cursor : gdk_cursor_new_for_display(display, shape.fallback);
  }

  static gboolean on_grip_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    const detail::ResizeEdge edge = grip_edge(e, event->window, event->x, event->y);
    if (edge == detail::ResizeEdge::kNone) return FALSE;
    if (edge != e->grip_shape) {
      e->grip_shape = edge;
      GObjectPtr<GdkCursor> cursor(edge_cursor(gtk_widget_get_display(widget), edge));
      for (GdkWindow* grip : e->grips) gdk_window_set_cursor(grip, cursor.get());
    }
    return TRUE;
  }

  static gboolean on_grip_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    auto edge = window_edge(grip_edge(e, event->window, event->x, event->y));
    if (!edge) return FALSE;
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
      gtk_window_begin_resize_drag(e->window, *edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                   event->time);
    }
    return TRUE;  // the page never sees a press on the grips
  }

  // The spare is made on an idle turn of the loop once a page is up, and again after the window
  // that took it over is gone; never while a window holds its label, nor once the loop is ending.
  bool spare_wanted() {
    return spare_options_ && spare_allowed_ && !spare_ && running_ && !quit_requested_ &&
           find(spare_options_->label) == nullptr;
  }

  void schedule_spare() {
    if (spare_source_ != 0 || !spare_wanted()) return;
    spare_source_ = g_idle_add_full(G_PRIORITY_LOW, &GtkShell::on_make_spare, this, nullptr);
  }

  // Asked again: the loop may have ended, or a window taken the label, since it was scheduled.
  static gboolean on_make_spare(gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    shell->spare_source_ = 0;
    if (!shell->spare_wanted()) return G_SOURCE_REMOVE;
    const auto& o = shell->spare_options_;
    WindowEntry* host = shell->find(shell->spare_host_);
    shell->spare_ = shell->new_entry(o->label, o->page, host != nullptr ? host->view : nullptr);
    shell->spare_->spare = true;
    shell->spare_page_ = o->page;
    gtk_widget_show(GTK_WIDGET(shell->spare_->view));
    return G_SOURCE_REMOVE;
  }

  void destroy_entry(const std::string& label) {
    WindowEntry* e = find(label);
    if (e == nullptr) return;
    // An owned window that has the keyboard hands it back to its owner, as a window manager does;
    // without one, X would leave the keyboard to nobody.
    GtkWindow* owner = gtk_window_get_transient_for(e->window);
    const bool hand_back = owner != nullptr && !quit_requested_ && gtk_window_has_toplevel_focus(e->window);
    gtk_widget_destroy(GTK_WIDGET(e->window));
    if (!hand_back) return;
    for (auto& [owner_label, entry] : windows_) {
      if (entry->window == owner) take_keyboard(entry.get());
    }
  }

  void destroy_all_windows() {
    spare_allowed_ = false;
    if (spare_source_ != 0) g_source_remove(std::exchange(spare_source_, 0));
    if (spare_) gtk_widget_destroy(GTK_WIDGET(spare_->window));
    while (!windows_.empty()) {
      // Owned windows go with their owner, so take the labels afresh each round.
      std::string label = windows_.begin()->first;
      destroy_entry(label);
      windows_.erase(label);
      std::lock_guard lock(labels_mutex_);
      labels_.erase(label);
    }
  }

  void finish() {
    destroy_all_windows();
    running_ = false;
    finished_ = true;
    queue_->close();
  }

  void on_page_call(WindowEntry* e, std::string_view message) {
    const char* uri = webkit_web_view_get_uri(e->view);
    if (uri == nullptr || !detail::is_app_uri(uri)) {
      diag::log("shell", "call from a page outside the program refused");
      return;
    }
    auto call = detail::parse_page_call(message);
    if (!call) {
      // Every call whose id can be read gets an answer, so no promise of the page waits forever.
      if (auto id = detail::leading_call_id(message)) {
        diag::log("shell", "unreadable page call from `{}` refused: {}", e->label, call.error().message);
        evaluate(e, detail::reply_script(*id, false, call.error().message));
      } else {
        diag::log("shell", "malformed page call from `{}` dropped", e->label);
      }
      return;
    }
    uint64_t serial = e->serial;
    uint64_t id = call->id;
    std::weak_ptr<MainQueue> weak = queue_;
    InvokeReply reply(call->command, [this, weak, serial, id](bool ok, std::string body) {
      auto queue = weak.lock();
      if (!queue) return;
      std::string script = detail::reply_script(id, ok, body);
      // A reply to a window that has gone (or been replaced under its label) is dropped.
      queue->run_or_post([this, serial, script = std::move(script)] {
        if (WindowEntry* target = find_serial(serial)) evaluate(target, script);
      });
    });
    std::string label = e->label;
    const bool spare = e->spare;
    auto plugin = [this, &label, spare](std::string_view op, InvokeReply& r) {
      // The spare is nobody's window yet: an operation of its page must not reach the one that
      // holds its label, and there is nothing of its own to show or move.
      if (spare) {
        r.resolve("null");
        return true;
      }
      return detail::run_shell_operation(*this, label, op, config_.app_version, r);
    };
    try {
      detail::deliver_page_call(config_.permissions, label, std::move(call).value(), std::move(reply), plugin,
                                invoke_handler_);
    } catch (const std::exception& ex) {
      diag::log("shell", "invoke handler failed: {}", ex.what());
    }
  }

  // ---- C callbacks: each one is a boundary, nothing escapes ----

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    GCharPtr text(jsc_value_to_string(value));
    if (!text) return;
    e->shell->on_page_call(e, text.get());
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      diag::log("shell", "new window refused in `{}`", e->label);
      webkit_policy_decision_ignore(decision);
      e->shell->refused(e, decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
      if (uri == nullptr || !detail::is_app_uri(uri)) {
        diag::log("shell", "navigation away from the program refused in `{}`", e->label);
        WindowEvent event{WindowEventKind::kNavigationRefused, e->label};
        event.uri = uri != nullptr ? uri : "";
        webkit_policy_decision_ignore(decision);
        e->shell->deliver(event);
        return TRUE;
      }
    }
    return FALSE;
  }

  void refused(WindowEntry* e, WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    WindowEvent event{WindowEventKind::kNavigationRefused, e->label};
    event.uri = uri != nullptr ? uri : "";
    deliver(event);
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    if (event->type == GDK_BUTTON_PRESS) focus_on_press(e, event->time);
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
      e->pressed = true;
      e->press_button = event->button;
      e->press_x_root = static_cast<gint>(event->x_root);
      e->press_y_root = static_cast<gint>(event->y_root);
      e->press_time = event->time;
    }
    return FALSE;  // the page still gets the press
  }

  // A press already let go drags nothing: the page's drag request can arrive after a quick click
  // ended, and a move started then would follow the pointer until the next click.
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button == GDK_BUTTON_PRIMARY) static_cast<WindowEntry*>(data)->pressed = false;
    return FALSE;
  }

  // WebKitGTK binds no undo keys in editable content (a browser binds them to its own actions), so
  // Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y would do nothing in a text field: run its editing command.
  static gboolean on_key_press(GtkWidget* view, GdkEventKey* event, gpointer) {
    constexpr guint kModifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
    const guint modifiers = event->state & kModifiers;
    const guint key = gdk_keyval_to_lower(event->keyval);
    const char* command = nullptr;
    if (key == GDK_KEY_z && modifiers == GDK_CONTROL_MASK) command = WEBKIT_EDITING_COMMAND_UNDO;
    if ((key == GDK_KEY_z && modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) ||
        (key == GDK_KEY_y && modifiers == GDK_CONTROL_MASK))
      command = WEBKIT_EDITING_COMMAND_REDO;
    if (command == nullptr) return FALSE;
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
    return FALSE;  // the page still sees the key
  }

  // A page whose process ended leaves a window that answers nothing: load it again, as its first
  // start did (it reads its state from the native side). A page that ends again within 10 s is
  // left as it is, so a page that cannot live does not crash over and over.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    diag::log("shell", "page process of `{}` ended (reason {})", e->label, static_cast<int>(reason));
    const gint64 now = g_get_monotonic_time();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ||
        (e->reloaded_at != 0 && now - e->reloaded_at < 10 * G_USEC_PER_SEC)) {
      e->page_left_ended = true;
      return;
    }
    e->reloaded_at = now;
    diag::log("shell", "loading the page of `{}` again", e->label);
    webkit_web_view_reload(view);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    WindowEvent event{WindowEventKind::kCloseRequested, e->label};
    e->shell->deliver(event);
    return event.close_prevented ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    GtkShell* shell = e->shell;
    std::string label = e->label;
    // Disconnect handlers to avoid callbacks into the entry after it is freed.
    stop_waiting(e);
    release_grips(e);
    if (shell->keeps_again(e)) {
      g_signal_handlers_disconnect_by_data(e->window, e);
      auto it = shell->windows_.find(label);
      shell->spare_ = std::move(it->second);
      shell->windows_.erase(it);
      {
        std::lock_guard lock(shell->labels_mutex_);
        shell->labels_.erase(label);
      }
      shell->keep_again(e);
      diag::log("shell", "window `{}` gone; its page is kept ready again", label);
      WindowEvent event{WindowEventKind::kDestroyed, label};
      shell->deliver(event);
      return;
    }
    g_signal_handlers_disconnect_by_data(e->content.get(), e);
    g_signal_handlers_disconnect_by_data(e->view, e);
    g_signal_handlers_disconnect_by_data(e->window, e);
    webkit_user_content_manager_unregister_script_message_handler(
        e->content.get(), std::string(detail::kMessageHandlerName).c_str());
    std::unique_ptr<WindowEntry> owned;
    if (e->spare) {
      // Never anybody's window: its end is no event.
      if (shell->spare_.get() == e) owned = std::move(shell->spare_);
      return;
    }
    auto it = shell->windows_.find(label);
    if (it != shell->windows_.end() && it->second.get() == e) {
      owned = std::move(it->second);
      shell->windows_.erase(it);
      std::lock_guard lock(shell->labels_mutex_);
      shell->labels_.erase(label);
    }
    WindowEvent event{WindowEventKind::kDestroyed, label};
    shell->deliver(event);
    shell->schedule_spare();
  }

  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    WindowEvent event{WindowEventKind::kFocusChanged, e->label, true};
    e->shell->deliver(event);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    WindowEvent event{WindowEventKind::kFocusChanged, e->label, false};
    e->shell->deliver(event);
    return FALSE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Only the program's own host is served; "quilex://elsewhere/..." is not the page.
    auto asset = (uri != nullptr && detail::is_app_uri(uri))
                     ? resolve_asset(shell->config_.assets, path != nullptr ? path : "")
                     : Result<ServedAsset>(unexpected(ErrorCode::kNotFound, "asset not found"));
    if (diag::verbose()) {
      diag::log("shell", "asset {} -> {}", path != nullptr ? path : "", asset ? "200" : "404");
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", shell->config_.content_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    GObjectPtr<GInputStream> stream;
    gint64 length;
    int status;
    const char* reason;
    std::string media_type;
    if (asset) {
      auto* bytes = new std::vector<uint8_t>(std::move(asset->bytes));
      GBytesPtr gbytes(g_bytes_new_with_free_func(
          bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); },
          bytes));
      length = static_cast<gint64>(g_bytes_get_size(gbytes.get()));
      stream.reset(g_memory_input_stream_new_from_bytes(gbytes.get()));
      status = 200;
      reason = "OK";
      media_type = asset->media_type;
    } else {
      if (asset.error().code != ErrorCode::kNotFound) diag::log("shell", "{}", asset.error().message);
      stream.reset(g_memory_input_stream_new());
      length = 0;
      status = 404;
      reason = "Not Found";
      media_type = "text/plain";
    }
    // With explicit headers WebKit takes the media type from them, not from set_content_type.
    soup_message_headers_replace(headers, "Content-Type", media_type.c_str());
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), media_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(Result<Snapshot>)>> done(
        static_cast<std::function<void(Result<Snapshot>)>*>(data));
    GError* raw = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw);
    GErrorPtr error(raw);
    if (surface == nullptr) {
      (*done)(unexpected(std::string(error ? error->message : "snapshot failed")));
      return;
    }
    Snapshot shot;
    cairo_surface_flush(surface);
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32 ||
        cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24) {
      shot.width = cairo_image_surface_get_width(surface);
      shot.height = cairo_image_surface_get_height(surface);
      int stride = cairo_image_surface_get_stride(surface);
      const unsigned char* data_ptr = cairo_image_surface_get_data(surface);
      bool has_alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
      shot.rgba.resize(static_cast<size_t>(shot.width) * shot.height * 4);
      for (int y = 0; y < shot.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data_ptr + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < shot.width; ++x) {
          uint32_t px = row[x];
          uint8_t* out = &shot.rgba[(static_cast<size_t>(y) * shot.width + x) * 4];
          out[0] = (px >> 16) & 0xff;
          out[1] = (px >> 8) & 0xff;
          out[2] = px & 0xff;
          out[3] = has_alpha ? (px >> 24) & 0xff : 0xff;
        }
      }
    }
    cairo_surface_destroy(surface);
    (*done)(std::move(shot));
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    auto* shell = static_cast<GtkShell*>(data);
    webkit_application_info_set_name(info, shell->config_.app_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create_view), data);
  }

  // The driver's browsing context is the program's own first window; the driver never makes windows.
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    for (const WindowOptions& o : shell->config_.windows) {
      if (WindowEntry* e = shell->find(o.label)) return e->view;
    }
    return shell->windows_.empty() ? nullptr : shell->windows_.begin()->second->view;
  }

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

}  // namespace

namespace {

// Xlib's handler of a display connection that is gone, in place of GDK's, which ends the process at
// once. It must not return: the process ends here.
std::function<void()> display_lost_handler;  // set once, before the loop runs

int on_display_lost(Display*) {
  if (display_lost_handler) display_lost_handler();
  std::_Exit(1);
}

}  // namespace

Result<std::unique_ptr<Shell>> make_gtk_shell(ShellConfig config) {
  // GTK would pick Wayland when both are there; the shell's windows and grabs assume X11.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(ErrorCode::kUnavailable, "no display");
  if (config.display_lost) {
    display_lost_handler = config.display_lost;
    XSetIOErrorHandler(on_display_lost);
  }
  auto shell = std::make_unique<GtkShell>(std::move(config));
  VQ_TRY_VOID(shell->init());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace vq::platform
