// The shell's loop, its windows and their webviews, and the calls of their pages. The traps it works
// around are listed in gtk_shell_private.h.

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>

#include "gtk_shell_private.h"
#include "page_bridge.h"
#include "vq/base/diag.h"
#include "vq/base/json_text.h"

namespace vq::platform::detail {
namespace {

// Whether a window manager runs on the window's screen (it announces itself and takes part in
// focusing); asked again on every use, since one may start or end while the program runs.
bool window_manager_running(GdkWindow* window) {
  return gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(window),
                                             gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")) != FALSE;
}

void move_physical(GtkWindow* window, int x, int y) {
  int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  gtk_window_move(window, x / scale, y / scale);
}

// A resizable window's default size is cut to the primary monitor's work area (never below its
// minimum), so on a small screen its edges and corners stay on screen to be reached.
void fit_default_size_to_screen(GtkWindow* window, const WindowOptions& o) {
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

}  // namespace

Error window_not_found(std::string_view label) {
  return Error(ErrorCode::kNotFound, fmt::format("window `{}` not found", label));
}

Error loop_not_running() { return Error(ErrorCode::kUnavailable, "window loop not running"); }

GtkShell::~GtkShell() {
  destroy_all_windows();
  queue_->close();
  if (spare_source_ != 0) g_source_remove(std::exchange(spare_source_, 0));
  if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
}

Result<void> GtkShell::init() {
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

Result<int> GtkShell::run(std::function<void()> on_ready) {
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

void GtkShell::exit(int code) {
  queue_->run_or_post([this, code] {
    if (quit_requested_) return;
    quit_requested_ = true;
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkShell::emit_to(std::string_view label, std::string_view event,
                       const nlohmann::ordered_json& payload) {
  // Serialised here, on the sender's thread; the loop only hands the script to the page.
  std::string script = detail::event_script(event, compact_json(payload));
  queue_->run_or_post([this, label = std::string(label), script = std::move(script)] {
    if (WindowEntry* entry = find(label)) evaluate(entry, script);
  });
}

void GtkShell::emit_all(std::string_view event, const nlohmann::ordered_json& payload) {
  std::string script = detail::event_script(event, compact_json(payload));
  queue_->run_or_post([this, script = std::move(script)] {
    for (auto& [label, entry] : windows_) evaluate(entry.get(), script);
  });
}

Result<void> GtkShell::create_window(const WindowOptions& options) {
  return on_main([this, options]() -> Result<void> {
    if (!running_) return unexpected(loop_not_running());
    return create_window_now(options);
  });
}

// Read from a copy of the labels, never from the loop: a thread that asks whether a window exists
// (the account watch asks for "reader") must not wait on a main thread that may be waiting on it.
bool GtkShell::has_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return labels_.contains(label);
}

Result<void> GtkShell::show(std::string_view label) {
  return with_window(label, [](WindowEntry* e) {
    stop_waiting(e);
    gtk_widget_show_all(GTK_WIDGET(e->window));
  });
}

Result<void> GtkShell::hide(std::string_view label) {
  return with_window(label, [](WindowEntry* e) { gtk_widget_hide(GTK_WIDGET(e->window)); });
}

Result<void> GtkShell::focus(std::string_view label) {
  return with_window(label, [](WindowEntry* e) {
    stop_waiting(e);
    gtk_widget_show_all(GTK_WIDGET(e->window));
    take_keyboard(e);
  });
}

Result<void> GtkShell::page_ready(std::string_view label) {
  return with_window(label, [this](WindowEntry* e) {
    reveal(e);
    // A page is up: the window kept ready can load now without slowing the first one down, in
    // that page's process.
    if (!spare_allowed_) spare_host_ = e->label;
    spare_allowed_ = true;
    schedule_spare();
  });
}

Result<void> GtkShell::minimize(std::string_view label) {
  return with_window(label, [](WindowEntry* e) { gtk_window_iconify(e->window); });
}

Result<void> GtkShell::unminimize(std::string_view label) {
  return with_window(label, [](WindowEntry* e) { gtk_window_deiconify(e->window); });
}

Result<void> GtkShell::maximize(std::string_view label) {
  return with_window(label, [](WindowEntry* e) { gtk_window_maximize(e->window); });
}

Result<void> GtkShell::unmaximize(std::string_view label) {
  return with_window(label, [](WindowEntry* e) { gtk_window_unmaximize(e->window); });
}

Result<void> GtkShell::toggle_maximize(std::string_view label) {
  return with_window(label, [](WindowEntry* e) {
    if (gtk_window_is_maximized(e->window)) {
      gtk_window_unmaximize(e->window);
    } else {
      gtk_window_maximize(e->window);
    }
  });
}

Result<bool> GtkShell::is_maximized(std::string_view label) {
  return query(label, [](WindowEntry* e) { return gtk_window_is_maximized(e->window) != FALSE; });
}

Result<bool> GtkShell::is_visible(std::string_view label) {
  return query(label, [](WindowEntry* e) { return gtk_widget_get_visible(GTK_WIDGET(e->window)) != FALSE; });
}

Result<bool> GtkShell::is_focused(std::string_view label) {
  return query(label, [](WindowEntry* e) { return gtk_window_has_toplevel_focus(e->window) != FALSE; });
}

Result<void> GtkShell::close(std::string_view label) {
  return on_main([this, label = std::string(label)]() -> Result<void> {
    WindowEntry* entry = find(label);
    if (entry == nullptr) return unexpected(window_not_found(label));
    WindowEvent event{WindowEventKind::kCloseRequested, label};
    deliver(event);
    if (!event.close_prevented) destroy_entry(label);
    return ok();
  });
}

Result<void> GtkShell::destroy(std::string_view label) {
  return on_main([this, label = std::string(label)]() -> Result<void> {
    if (find(label) == nullptr) return unexpected(window_not_found(label));
    destroy_entry(label);
    return ok();
  });
}

Result<void> GtkShell::set_size(std::string_view label, int width, int height) {
  if (width <= 0 || height <= 0) return unexpected(ErrorCode::kInvalidInput, "window size out of range");
  return with_window(label, [width, height](WindowEntry* e) {
    if (!e->resizable) gtk_widget_set_size_request(GTK_WIDGET(e->view), width, height);
    gtk_window_resize(e->window, width, height);
  });
}

Result<void> GtkShell::set_position(std::string_view label, int x, int y) {
  return with_window(label, [x, y](WindowEntry* e) { move_physical(e->window, x, y); });
}

Result<void> GtkShell::set_content_protection(std::string_view label, bool on) {
  // X11 has no way to keep a window out of screen captures; the flag is only remembered.
  return with_window(label, [on](WindowEntry* e) { e->content_protection = on; });
}

Result<void> GtkShell::start_dragging(std::string_view label) {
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

Result<std::vector<Monitor>> GtkShell::monitors() {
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

WindowEntry* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

WindowEntry* GtkShell::find_serial(uint64_t serial) {
  for (auto& [label, entry] : windows_) {
    if (entry->serial == serial) return entry.get();
  }
  // The spare's page asks for its state while it loads; the answer reaches it there too.
  if (spare_ && spare_->serial == serial) return spare_.get();
  return nullptr;
}

void GtkShell::evaluate(WindowEntry* entry, const std::string& script) {
  webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A window shown by request no longer waits for its page.
void GtkShell::stop_waiting(WindowEntry* e) {
  e->waiting_for_page = false;
  if (e->page_fallback != 0) g_source_remove(std::exchange(e->page_fallback, 0));
}

// Shows a window that waited for its page, once.
void GtkShell::reveal(WindowEntry* e) {
  if (!e->waiting_for_page) return;
  stop_waiting(e);
  gtk_widget_show_all(GTK_WIDGET(e->window));
  if (e->focused) take_keyboard(e);
}

// Raises the window with the keyboard focus: through the window manager when one runs (it may
// refuse, as it refuses any program stealing the focus), or else directly once the window is on
// screen, since X alone gives a newly shown window nothing.
void GtkShell::take_keyboard(WindowEntry* e) {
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

gboolean GtkShell::on_map_event(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  e->mapped = true;
  GdkWindow* top = gtk_widget_get_window(widget);
  if (std::exchange(e->keyboard_on_map, false) && top != nullptr && !window_manager_running(top))
    gdk_window_focus(top, GDK_CURRENT_TIME);
  return FALSE;
}

gboolean GtkShell::on_unmap_event(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowEntry*>(data)->mapped = false;
  return FALSE;
}

// Without a window manager nobody gives a clicked window the keyboard: X leaves it where the last
// focus request put it. The press does, as a window manager would.
void GtkShell::focus_on_press(WindowEntry* e, guint32 time) {
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(e->window));
  if (top == nullptr || gtk_window_has_toplevel_focus(e->window) || window_manager_running(top)) return;
  gdk_window_focus(top, time);
}

gboolean GtkShell::on_page_fallback(gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  e->page_fallback = 0;
  if (e->waiting_for_page)
    diag::log("shell", "page of `{}` reported no first view; shown all the same", e->label);
  reveal(e);
  return G_SOURCE_REMOVE;
}

void GtkShell::deliver(WindowEvent& event) {
  if (!window_handler_) return;
  try {
    window_handler_(event);
  } catch (const std::exception& e) {
    diag::log("shell", "window event handler failed: {}", e.what());
  }
}

Result<void> GtkShell::create_window_now(const WindowOptions& o) {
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
  if (o.width <= 0 || o.height <= 0) return unexpected(ErrorCode::kInvalidInput, "window size out of range");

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

// A window and its webview loading `page`, with no window properties set yet; with `related`, the
// page runs in the web process of that view.
std::unique_ptr<WindowEntry> GtkShell::new_entry(const std::string& label, const std::string& page_path,
                                                 WebKitWebView* related) {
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
void GtkShell::attach_window(WindowEntry* e) {
  e->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_container_add(GTK_CONTAINER(e->window), GTK_WIDGET(e->view));
  g_signal_connect(e->window, "delete-event", G_CALLBACK(&GtkShell::on_delete), e);
  g_signal_connect(e->window, "destroy", G_CALLBACK(&GtkShell::on_destroy), e);
  g_signal_connect(e->window, "focus-in-event", G_CALLBACK(&GtkShell::on_focus_in), e);
  g_signal_connect(e->window, "focus-out-event", G_CALLBACK(&GtkShell::on_focus_out), e);
  g_signal_connect(e->window, "map-event", G_CALLBACK(&GtkShell::on_map_event), e);
  g_signal_connect(e->window, "unmap-event", G_CALLBACK(&GtkShell::on_unmap_event), e);
}

// The window's properties. Called once per window, before it is realised (the visual and the
// type hint only take effect then), on a new window or on the spare it takes over.
void GtkShell::configure(WindowEntry* e, const WindowOptions& o, WindowEntry* owner) {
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
  if (e->resize_grips) connect_grips(e);
}

void GtkShell::destroy_entry(const std::string& label) {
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

void GtkShell::destroy_all_windows() {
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

void GtkShell::finish() {
  destroy_all_windows();
  running_ = false;
  finished_ = true;
  queue_->close();
}

void GtkShell::on_page_call(WindowEntry* e, std::string_view message) {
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

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  if (!text) return;
  e->shell->on_page_call(e, text.get());
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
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
gboolean GtkShell::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == GDK_BUTTON_PRIMARY) static_cast<WindowEntry*>(data)->pressed = false;
  return FALSE;
}

// WebKitGTK binds no undo keys in editable content (a browser binds them to its own actions), so
// Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y would do nothing in a text field: run its editing command.
gboolean GtkShell::on_key_press(GtkWidget* view, GdkEventKey* event, gpointer) {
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
void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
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

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  WindowEvent event{WindowEventKind::kCloseRequested, e->label};
  e->shell->deliver(event);
  return event.close_prevented ? TRUE : FALSE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  GtkShell* shell = e->shell;
  std::string label = e->label;
  // Disconnect handlers to avoid callbacks into the entry after it is freed.
  stop_waiting(e);
  release_grips(e);
  if (shell->keeps_again(e)) {
    shell->keep_again(e);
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

gboolean GtkShell::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  WindowEvent event{WindowEventKind::kFocusChanged, e->label, true};
  e->shell->deliver(event);
  return FALSE;
}

gboolean GtkShell::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  WindowEvent event{WindowEventKind::kFocusChanged, e->label, false};
  e->shell->deliver(event);
  return FALSE;
}

}  // namespace vq::platform::detail

namespace vq::platform {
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
  auto shell = std::make_unique<detail::GtkShell>(std::move(config));
  VQ_TRY_VOID(shell->init());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace vq::platform
