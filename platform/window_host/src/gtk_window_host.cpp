// GTK owns every window and webview; it is not thread-safe, so work from other threads is handed
// to the loop with g_idle_add_full and a destroy-notify for its payload. Pages are served from the
// "vq" scheme only; navigation elsewhere and new windows are refused, and page messages are taken
// only from pages of that origin.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "vq/platform/window_host.h"

namespace vq::platform {
namespace {

constexpr const char* kScheme = "vq";
// The closing slash matters to the prefix checks below: without it, a host named "application"
// would pass as "app".
constexpr const char* kOrigin = "vq://app/";

// Delivers page events: the page registers listeners on window.__vqEvents.
constexpr const char* kBridgeScript = R"JS(
(function () {
  const listeners = new Map();
  const pending = new Map();
  let next = 1;
  window.__vqEvents = {
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return () => listeners.get(name).delete(fn);
    },
    dispatch(name, payload) {
      (listeners.get(name) || []).forEach((fn) => fn({ event: name, payload }));
    },
  };
  window.__vqInvoke = function (cmd, args) {
    const id = next++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ id, cmd, args: args || {} }));
    });
  };
  window.__vqReply = function (id, ok, value) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    (ok ? p.resolve : p.reject)(value);
  };
})();
)JS";

struct Window;

// Each window lives in windows_ from create_window until GTK's "destroy" signal reaches
// on_destroy, whichever way the close began. The static callbacks receive the host as user data,
// or find it through the view, and identify the window by the "vq-label" attached to the GTK
// object. Work from other threads goes through post(), so windows_ needs no lock; only the copy of
// the labels has one.
class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(WindowHostHandlers handlers) : handlers_(std::move(handlers)) {
    context_ = webkit_web_context_new();
    // The context keeps a bare pointer to this host for serve(), which is why the host can be
    // neither copied nor moved.
    webkit_web_context_register_uri_scheme(context_, kScheme, &GtkWindowHost::serve, this, nullptr);
  }
  GtkWindowHost(const GtkWindowHost&) = delete;
  GtkWindowHost& operator=(const GtkWindowHost&) = delete;
  ~GtkWindowHost() override {
    // The signal sources hold a pointer to this host, so they go before anything else is torn
    // down.
    for (guint source : signal_sources_) g_source_remove(source);
    for (auto& [label, window] : windows_) {
      // Disconnected first so that on_destroy does not erase from windows_ while this loop walks
      // it. As a result the destroyed handler is not called for windows still open here.
      g_signal_handlers_disconnect_by_data(window.widget, this);
      gtk_widget_destroy(window.widget);
    }
    g_object_unref(context_);
  }

  Result<void> create_window(const WindowSpec& spec) override {
    // The label is the key for every later operation, so a second window may not take one in use;
    // a label is free again after on_destroy.
    if (windows_.count(spec.label))
      return Error(ErrorCode::kInvalidInput, "a window labelled " + spec.label + " exists");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
    gtk_widget_set_name(window, spec.label.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start so that __vqEvents and __vqInvoke exist before the page's own
    // scripts run, and in the top frame only.
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // This name must match messageHandlers.invoke in the bridge script and the detail of the
    // "script-message-received" signal below.
    webkit_user_content_manager_register_script_message_handler(content, "invoke");
    // Both properties can be set only at construction, hence g_object_new. The context is the one
    // on which the "vq" scheme is registered; a view in another context could not load the pages.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", content, nullptr));
    // The view holds its own reference, so the pointer kept in Entry is borrowed and good only
    // while the view lives.
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);

    windows_.emplace(spec.label, Entry{window, WEBKIT_WEB_VIEW(view), content});
    {
      std::lock_guard lock(labels_mutex_);
      labels_.insert(spec.label);
    }
    // Both objects carry the label because callbacks start from either: on_delete is given the
    // window, on_message has the view. Each owns its copy, freed with the object.
    g_object_set_data_full(G_OBJECT(window), "vq-label", g_strdup(spec.label.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(view), "vq-label", g_strdup(spec.label.c_str()), g_free);
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkWindowHost::on_delete), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkWindowHost::on_focus_in), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkWindowHost::on_focus_out), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkWindowHost::on_destroy), this);
    // The user data is the view, not the host, since the handler must know which page sent the
    // message; it reaches the host through "vq-host".
    g_signal_connect(content, "script-message-received::invoke", G_CALLBACK(&GtkWindowHost::on_message),
                     view);
    g_object_set_data(G_OBJECT(view), "vq-host", this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkWindowHost::on_policy), this);

    // Loaded last, when the entry, the label and the policy check are in place. A hidden window
    // loads its page too, and waits for show_window.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + spec.page).c_str());
    if (spec.visible) {
      gtk_widget_show_all(window);
      gtk_window_present(GTK_WINDOW(window));
    }
    return ok();
  }

  bool window_exists(std::string_view label) const override {
    std::lock_guard lock(labels_mutex_);
    // Searches the locked copy rather than windows_, which the main thread may be changing at this
    // moment.
    return labels_.find(label) != labels_.end();
  }
  bool window_visible(std::string_view label) const override {
    auto it = windows_.find(label);
    return it != windows_.end() && gtk_widget_get_visible(it->second.widget);
  }
  bool hide_window(std::string_view label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    gtk_widget_hide(it->second.widget);
    return true;
  }
  void show_window(std::string_view label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    gtk_window_deiconify(GTK_WINDOW(it->second.widget));
    // Shows the view as well as the window: for a window created with visible false, neither has
    // been shown yet.
    gtk_widget_show_all(it->second.widget);
    gtk_window_present(GTK_WINDOW(it->second.widget));
  }
  bool window_focused(std::string_view label) const override {
    auto it = windows_.find(label);
    return it != windows_.end() && gtk_window_is_active(GTK_WINDOW(it->second.widget));
  }
  Result<void> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return ok();
    std::string text = error != nullptr ? error->message : "could not open the link";
    if (error != nullptr) g_error_free(error);
    return Error(ErrorCode::kUnavailable, std::move(text));
  }
  void close_window(std::string_view label) override {
    auto it = windows_.find(label);
    // Only starts the close: the request passes through on_delete, which may refuse it, and the
    // entry stays until on_destroy.
    if (it != windows_.end()) gtk_window_close(GTK_WINDOW(it->second.widget));
  }

  void emit(std::string_view label, std::string_view event, std::string json_payload) override {
    // The payload is pasted in as JavaScript source, so it must be valid JSON; an empty one
    // becomes null. Event "tick" with no payload gives dispatch("tick", null). The leading test
    // makes the call a no-op on a page without the bridge.
    std::string script = "window.__vqEvents && window.__vqEvents.dispatch(" + js_string(event) + ", " +
                         (json_payload.empty() ? std::string("null") : json_payload) + ");";
    // The label is copied because the caller's view of it may be gone when the task runs. Windows
    // are looked up on the loop, so one closed in the meantime is simply skipped.
    post([this, target = std::string(label), script = std::move(script)] {
      for (auto& [name, window] : windows_) {
        if (target == "*" || target == name) {
          webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
        }
      }
    });
  }

  void post(std::function<void()> task) override {
    // GLib owns this copy once it is queued. The destroy-notify frees it both after the task has
    // run and when the source is dropped without running.
    auto* payload = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // Makes the source one-shot; returning G_SOURCE_CONTINUE would run the task again and
          // again.
          return G_SOURCE_REMOVE;
        },
        payload, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  int run(std::function<void()> ready) override {
    // Queued before gtk_main, so it runs from inside the loop and may already call request_exit.
    if (ready) post(std::move(ready));
    for (int signal_number : {SIGTERM, SIGINT}) {
      // GLib turns the signal into an ordinary loop event, so the handler is free to lock,
      // allocate and call GTK, none of which a raw signal handler may do.
      signal_sources_.push_back(g_unix_signal_add(
          signal_number,
          [](gpointer self) -> gboolean {
            auto* host = static_cast<GtkWindowHost*>(self);
            if (host->handlers_.terminate_requested) host->handlers_.terminate_requested();
            // Keeps the source, so a second SIGTERM or SIGINT is reported too.
            return G_SOURCE_CONTINUE;
          },
          this));
    }
    gtk_main();
    return exit_code_;
  }

  bool request_exit(int code) override {
    // Stored before quitting because run() reads it as soon as gtk_main returns. With no loop
    // running the result is false, but the code stays stored.
    exit_code_ = code;
    if (gtk_main_level() == 0) return false;
    gtk_main_quit();
    return true;
  }

 private:
  // Borrowed pointers: GTK owns the window, the window its view, and the view its content manager.
  // on_destroy removes the entry before they become invalid.
  struct Entry {
    GtkWidget* widget;
    WebKitWebView* view;
    WebKitUserContentManager* content;
  };

  // Wraps text as a JavaScript string literal, putting a backslash before quotes and backslashes:
  // a"b becomes "a\"b".
  static std::string js_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  static std::string label_of(gpointer object) {
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(object), "vq-label"));
    return label ? label : "";
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    // TRUE stops the close; FALSE lets GTK go on to destroy the window, which leads to on_destroy.
    // Without a handler the window closes.
    return host->handlers_.close_requested && host->handlers_.close_requested(label_of(widget)) ? TRUE
                                                                                                : FALSE;
  }
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    if (host->handlers_.focus_changed) host->handlers_.focus_changed(label_of(widget), true);
    // FALSE passes the event on, so GTK still does its own focus handling.
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    if (host->handlers_.focus_changed) host->handlers_.focus_changed(label_of(widget), false);
    return FALSE;
  }
  static void on_destroy(GtkWidget* widget, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    const std::string label = label_of(widget);
    auto it = host->windows_.find(label);
    if (it != host->windows_.end()) {
      // This handler was connected with the view as its data, so it must be cut before the view
      // goes away.
      g_signal_handlers_disconnect_by_data(it->second.content, it->second.view);
      host->windows_.erase(it);
      std::lock_guard lock(host->labels_mutex_);
      host->labels_.erase(label);
    }
    // Called after the entry is gone and the lock released, so the handler may call window_exists,
    // which takes the same mutex, and gets false for this label.
    if (host->handlers_.destroyed) host->handlers_.destroyed(label);
  }

  // TRUE tells WebKit the decision has been made here; FALSE leaves it to WebKit's default.
  // Response decisions match neither branch and take the default.
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri == nullptr || !g_str_has_prefix(uri, kOrigin)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view_ptr) {
    auto* view = WEBKIT_WEB_VIEW(view_ptr);
    auto* host = static_cast<GtkWindowHost*>(g_object_get_data(G_OBJECT(view), "vq-host"));
    const char* uri = webkit_web_view_get_uri(view);
    // The sender's window decides the permissions, and only the program's own pages may call.
    if (host == nullptr || uri == nullptr || !g_str_has_prefix(uri, kOrigin) || !host->handlers_.page_message)
      return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The bridge posts the text made by JSON.stringify; a value of another type is dropped without
    // a reply.
    if (!jsc_value_is_string(value)) return;
    // The returned text belongs to the caller, so it is copied and then released with g_free.
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    const std::string label = label_of(view);
    // The reply holds the label rather than the view, as the window may close before the answer
    // comes; the lookup then finds nothing and the answer is dropped. It also holds a bare host
    // pointer, so the host must outlive each reply.
    host->handlers_.page_message(label, std::move(message), [host, label](std::string arguments) {
      host->post([host, label, arguments = std::move(arguments)] {
        auto it = host->windows_.find(label);
        if (it == host->windows_.end()) return;
        // The arguments go in as source text: "7, true, null" becomes __vqReply(7, true, null),
        // which resolves call 7. The page forgets the call at that point, so a repeated reply has
        // no effect.
        const std::string script = "window.__vqReply && window.__vqReply(" + arguments + ");";
        webkit_web_view_evaluate_javascript(it->second.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      });
    });
  }

  static void serve(WebKitURISchemeRequest* request, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    // An unset handler is treated like a missing file. The path keeps its leading slash, as in
    // "/index.html".
    std::optional<PageFile> file = host->handlers_.page_file ? host->handlers_.page_file(path) : std::nullopt;
    if (!file) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      // Every request has to be finished, with an error if need be, or the page would go on
      // waiting for it.
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream does not copy its data and WebKit may read it after this function returns. The
    // string is therefore put on the heap and tied to the stream, which deletes it when its last
    // reference goes.
    auto* bytes = new std::string(std::move(file->bytes));
    GInputStream* stream =
        g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
    g_object_set_data_full(G_OBJECT(stream), "vq-bytes", bytes,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()),
                                     file->media_type.c_str());
    // Drops only this function's reference; WebKit holds its own while it reads.
    g_object_unref(stream);
  }

  WindowHostHandlers handlers_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, Entry, std::less<>> windows_;  // main thread only
  // The labels again, for window_exists from other threads.
  mutable std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;  // guarded by labels_mutex_
  int exit_code_ = 0;
  std::vector<guint> signal_sources_;
};

}  // namespace

Result<std::unique_ptr<WindowHost>> WindowHost::create(WindowHostHandlers handlers) {
  // Must come before the constructor, which already uses WebKit. Unlike gtk_init, this call
  // reports a missing display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return Error(ErrorCode::kUnavailable, "no display could be opened");
  return std::unique_ptr<WindowHost>(std::make_unique<GtkWindowHost>(std::move(handlers)));
}

}  // namespace vq::platform
