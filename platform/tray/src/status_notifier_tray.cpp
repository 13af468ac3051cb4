// StatusNotifierItem over GDBus, with the menu exported by libdbusmenu-glib.
//
// Traps: the item must answer property reads at any time, so every property is served from the
// current state rather than cached by the host; hosts re-read only after the New* signals. A
// watcher can start after us (or restart), so registration is repeated whenever its name appears.
// Hosts treat "_" in labels as a mnemonic marker, so labels are escaped. Whether a host exists is
// the watcher's IsStatusNotifierHostRegistered, read again at each host signal and whenever the
// watcher appears; a watcher that vanishes takes the host with it. libdbusmenu exports the menu
// only after a bus lookup of its own completes on a worker thread, and announces it with
// LayoutUpdated: the watcher hears of the item only after that signal, since a host reads the
// menu as soon as the item registers and would find no object there. Everything runs on the
// GLib main context that was the thread default when the tray was created.
#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "vq/base/diag.h"
#include "vq/platform/glib_handles.h"
#include "vq/platform/tray.h"

namespace vq::platform {
namespace {

// Puts one tray icon on the session bus and turns what a host does with it into the callbacks in
// TrayOptions. start() claims a bus name, exports the item, creates the menu server and then
// watches for the watcher. Registration needs both menu_exported_ and watcher_present_, so
// whichever callback finds the other flag already set sends it. The setters write options_ and
// then signal, and on_get_property answers from the same options_. Host news takes a separate
// path, from query_host() through on_host_read() to set_host(), which passes on changes only.
constexpr char kItemPath[] = "/StatusNotifierItem";
// The menu server, the LayoutUpdated subscription and the Menu property must all use this one
// path. If they differed, the export would go unnoticed or hosts would look for the menu in the
// wrong place.
constexpr char kMenuPath[] = "/StatusNotifierItem/Menu";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

// GDBus checks calls and property reads against this description before they reach the handlers. A
// property added here also needs a branch of its own in on_get_property, with a value of the
// declared type.
constexpr char kItemXml[] = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewTitle"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

std::string escape_mnemonics(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A doubled underscore is shown as a single literal one: "my_file" becomes "my__file".
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// "Ctrl+Alt+S" -> [["Control", "Alt", "S"]], the dbusmenu form of a shortcut shown beside a label.
GVariant* shortcut_variant(std::string_view keys) {
  GVariantBuilder combo;
  g_variant_builder_init(&combo, G_VARIANT_TYPE("as"));
  size_t start = 0;
  // For "Ctrl+Alt+S" the separators are at 4 and 8, so start goes 0, 5, 9 and the last part is
  // "S". After a trailing '+', start equals the size, which substr still accepts and which gives
  // an empty part.
  while (start <= keys.size()) {
    size_t plus = keys.find('+', start);
    std::string part(
        keys.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    // Only this exact spelling is translated; the other parts go out as written.
    if (part == "Ctrl") part = "Control";
    // Empty parts are dropped, so empty text gives one combination without keys. The builder was
    // opened with a definite type, so ending it with no elements is valid.
    if (!part.empty()) g_variant_builder_add(&combo, "s", part.c_str());
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&all, g_variant_builder_end(&combo));
  // The result is a floating reference, to be taken over by whatever it is passed to.
  return g_variant_builder_end(&all);
}

GVariant* pixmaps_variant(const TrayIconImage& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // The buffer must hold exactly width * height * 4 bytes, for example 4096 for 32 x 32, or the
  // copy loop could read past its end. The sides are widened before multiplying so that the
  // product is not computed in int. An image that does not match gives an empty list instead of an
  // error.
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4) {
    // The protocol wants ARGB32 in network byte order.
    std::vector<uint8_t> argb(icon.rgba.size());
    // Alpha moves from last to first in each pixel: 0B 3D 91 FF becomes FF 0B 3D 91. Writing
    // single bytes makes the result independent of the machine's byte order.
    for (size_t i = 0; i < icon.rgba.size(); i += 4) {
      argb[i] = icon.rgba[i + 3];
      argb[i + 1] = icon.rgba[i];
      argb[i + 2] = icon.rgba[i + 1];
      argb[i + 3] = icon.rgba[i + 2];
    }
    // The array is copied into the variant, so argb may go out of scope. The "@ay" in the next
    // call then takes over the floating reference.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", icon.width, icon.height, bytes);
  }
  return g_variant_builder_end(&list);
}

// GDBus, the menu items and the name watch all hold a raw pointer to this object. It must
// therefore stay at one address, and the destructor must undo each of those links.
class StatusNotifierTray final : public Tray {
 public:
  // Nothing touches the bus until start() is called, which is where failures can be reported.
  explicit StatusNotifierTray(TrayOptions options) : options_(std::move(options)) {}
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  ~StatusNotifierTray() override {
    // A host query still under way must not call back into a destroyed tray.
    g_cancellable_cancel(cancel_.get());
    if (connection_.get()) {
      // Each step of this teardown checks its own id or pointer, because start() may have failed
      // halfway and left the later ones unset.
      for (guint id : host_signals_) g_dbus_connection_signal_unsubscribe(connection_.get(), id);
      if (menu_exported_signal_)
        g_dbus_connection_signal_unsubscribe(connection_.get(), menu_exported_signal_);
    }
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (connection_.get() && registration_id_)
      g_dbus_connection_unregister_object(connection_.get(), registration_id_);
    // The session connection is shared within the process, so dropping our reference need not
    // close it and free the name. The name is given back explicitly, after the object is gone, and
    // the wait is limited to one second. The outcome is ignored because nothing more could be done
    // about it here.
    if (connection_.get() && !bus_name_.empty()) {
      g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "ReleaseName",
                                  g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                  1000, nullptr, nullptr);
    }
    // The menu server is still alive at this point and may hold the items, so their handlers must
    // go before the object they point to.
    disconnect_menu_items();
  }

  // Must be called once, before any other method that uses the bus. After an error the tray is
  // only fit to be destroyed.
  Result<void> start() {
    GError* raw = nullptr;
    connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!connection_.get()) return failure("session bus unreachable", raw);

    // The counter is shared by all trays of the process, so that two of them get different names:
    // process 1234 uses "...-1234-1" and then "...-1234-2".
    static std::atomic<int> counter{0};
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    if (!reply) return failure("tray name not available", raw);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &raw);
    if (!node) return failure("tray interface invalid", raw);
    // The setter is null because the interface declares its properties as read-only.
    static const GDBusInterfaceVTable kVTable = {
        &StatusNotifierTray::on_method, &StatusNotifierTray::on_get_property, nullptr, {nullptr}};
    registration_id_ = g_dbus_connection_register_object(connection_.get(), kItemPath, node->interfaces[0],
                                                         &kVTable, this, nullptr, &raw);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can be released on success and failure alike.
    g_dbus_node_info_unref(node);
    if (!registration_id_) return failure("tray object not exported", raw);

    // Subscribed before the menu server exists, so its first announcement cannot be missed.
    menu_exported_signal_ = g_dbus_connection_signal_subscribe(
        connection_.get(), g_dbus_connection_get_unique_name(connection_.get()), kMenuInterface,
        "LayoutUpdated", kMenuPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierTray::on_menu_exported,
        this, nullptr);
    menu_server_.reset(dbusmenu_server_new(kMenuPath));
    // Gives the server a root at once, so that it has a layout to serve even if the caller never
    // sets a menu.
    VQ_TRY_VOID(set_menu({}));

    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
      // Both signals share one handler, since it reads the current state again instead of trusting
      // which signal came.
      host_signals_.push_back(g_dbus_connection_signal_subscribe(
          connection_.get(), kWatcherName, kWatcherName, signal, kWatcherPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierTray::on_host_signal, this, nullptr));
    }
    // The watch reports the starting state too, as either appeared or vanished. A session without
    // a watcher therefore still leads to on_host(false).
    watch_id_ = g_bus_watch_name_on_connection(connection_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &StatusNotifierTray::on_watcher_appeared,
                                               &StatusNotifierTray::on_watcher_vanished, this, nullptr);
    return ok();
  }

  const std::string& id() const override { return options_.id; }

  Result<void> set_icon(const TrayIconImage& icon) override {
    // Stored before the signal goes out, because the signal makes the host read the property
    // again. set_tooltip() keeps the same order.
    options_.icon = icon;
    emit_signal("NewIcon");
    return ok();
  }

  Result<void> set_tooltip(std::string_view tooltip) override {
    options_.tooltip = std::string(tooltip);
    emit_signal("NewToolTip");
    return ok();
  }

  Result<void> set_menu(const std::vector<TrayMenuEntry>& entries) override {
    // The server exists only once start() has got that far.
    if (!menu_server_.get()) return unexpected(ErrorCode::kUnavailable, "tray menu unavailable");
    // The old items are detached first, so that menu_handlers_ describes the current menu alone
    // and a replaced item can no longer report a choice.
    disconnect_menu_items();
    GObjectPtr<DbusmenuMenuitem> root(dbusmenu_menuitem_new());  // the server takes its own reference
    for (const auto& entry : entries) dbusmenu_menuitem_child_append(root.get(), build_item(entry));
    dbusmenu_server_set_root(menu_server_.get(), root.get());
    return ok();
  }

 private:
  static Error failure(const char* what, GError* raw) {
    // Takes ownership of the GError, which may be null. Its message goes to the log only, while
    // the caller gets the fixed text.
    GErrorPtr error(raw);
    diag::log("tray", "{}: {}", what, error ? error->message : "");
    return Error(ErrorCode::kUnavailable, what);
  }

  // Builds one entry and, by recursion, everything below it. Entries that can be chosen are also
  // recorded in menu_handlers_, so set_menu() must have emptied that list first.
  DbusmenuMenuitem* build_item(const TrayMenuEntry& entry) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    // A separator returns early, without label, id or handler, so it can never reach on_menu.
    if (entry.kind == TrayMenuEntry::Kind::kSeparator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      return item;
    }
    std::string_view text = entry.text;
    // "Save\tCtrl+S" gives the label "Save" and the shortcut [["Control", "S"]]. Without a tab,
    // find returns npos and substr(0, npos) takes the whole text as the label.
    size_t tab = text.find('\t');
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                   escape_mnemonics(text.substr(0, tab)).c_str());
    if (tab != std::string_view::npos) {
      dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                             shortcut_variant(text.substr(tab + 1)));
    }
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
    if (entry.kind == TrayMenuEntry::Kind::kCheckItem) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                     DBUSMENU_MENUITEM_TOGGLE_CHECK);
      // The state is only what the caller passed. Choosing the entry does not flip it here, so a
      // new state needs another set_menu().
      dbusmenu_menuitem_property_set_int(
          item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
          entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
    // A submenu gets no handler: opening it is not a choice, and its id is not used.
    if (entry.kind == TrayMenuEntry::Kind::kSubmenu) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      for (const auto& child : entry.children) dbusmenu_menuitem_child_append(item, build_item(child));
    } else {
      // The id is copied because the entry belongs to the caller and may be gone before the user
      // chooses. The copy is freed together with the item.
      g_object_set_data_full(G_OBJECT(item), "vq-menu-id", g_strdup(entry.id.c_str()), g_free);
      gulong handler = g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                        G_CALLBACK(&StatusNotifierTray::on_item_activated), this);
      // The extra reference keeps the item alive until its handler is disconnected, even if the
      // server has let go of it by then.
      menu_handlers_.push_back(
          {GObjectPtr<DbusmenuMenuitem>(DBUSMENU_MENUITEM(g_object_ref(item))), handler});
    }
    return item;
  }

  // Handlers point at this object: disconnect them before the items can outlive it.
  void disconnect_menu_items() {
    // Disconnecting needs living items, so the references are dropped only afterwards. A second
    // call finds an empty list and does nothing.
    for (auto& [item, handler] : menu_handlers_) g_signal_handler_disconnect(item.get(), handler);
    menu_handlers_.clear();
  }

  void emit_signal(const char* name) {
    if (!connection_.get()) return;
    // The null destination broadcasts to all listeners. No arguments are sent, so this suits
    // NewIcon and NewToolTip but not NewStatus, which carries one.
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kItemPath, "org.kde.StatusNotifierItem", name,
                                  nullptr, nullptr);
  }

  void register_with_watcher() {
    // No pointer to the tray and no cancellable are passed: the reply is only logged on failure,
    // so it may arrive after the tray is gone.
    g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &StatusNotifierTray::on_registered,
                           nullptr);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    if (!reply) {
      GErrorPtr error(raw);
      diag::log("tray", "watcher refused the tray: {}", error ? error->message : "");
    }
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    tray->watcher_present_ = true;
    // If the menu is not on the bus yet, on_menu_exported() registers later. When a watcher
    // restarts, the flag is already set and the item registers again at once.
    if (tray->menu_exported_) tray->register_with_watcher();
    tray->query_host();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    // Cleared so that a menu exported from now on does not register with an absent watcher; the
    // next appearance does it instead.
    tray->watcher_present_ = false;
    tray->set_host(false);
  }

  // The menu server's first LayoutUpdated: the menu answers from now on.
  static void on_menu_exported(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant*, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    // Later layout changes send the same signal, and one already queued could still arrive after
    // unsubscribing. The check keeps this step to a single run.
    if (tray->menu_exported_) return;
    tray->menu_exported_ = true;
    // Setting the id to zero keeps the destructor from unsubscribing a second time.
    g_dbus_connection_signal_unsubscribe(connection, std::exchange(tray->menu_exported_signal_, 0));
    if (tray->watcher_present_) tray->register_with_watcher();
  }

  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant*, gpointer self) {
    static_cast<StatusNotifierTray*>(self)->query_host();
  }

  void query_host() {
    // The callback uses this object, so the call carries cancel_, which the destructor triggers.
    g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancel_.get(),
                           &StatusNotifierTray::on_host_read, this);
  }

  static void on_host_read(GObject* source, GAsyncResult* result, gpointer self) {
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    GErrorPtr error(raw);
    // This must come before any use of self: a cancelled query means that the tray has been
    // destroyed.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // Any other failure, such as a timeout or a watcher that has just left, counts as no host.
    bool host = false;
    if (reply) {
      GVariant* taken = nullptr;
      // Unpacking "v" yields a new reference, which GVariantPtr releases.
      g_variant_get(reply.get(), "(v)", &taken);
      GVariantPtr value(taken);
      // The type is checked first because g_variant_get_boolean accepts only booleans, and the
      // value comes from another process.
      host = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
    }
    static_cast<StatusNotifierTray*>(self)->set_host(host);
  }

  void set_host(bool host) {
    // known_ lets the first answer through even when it is false, the starting value of host_.
    // Answers false, false, true lead to two calls: false, then true.
    if (known_ && host == host_) return;
    known_ = true;
    // Stored before the callback runs, so the state is already up to date if the callback leads
    // back here.
    host_ = host;
    if (options_.on_host) options_.on_host(host);
  }

  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vq-menu-id"));
    // The view points at the copy held by the item, so a receiver that needs the id later must
    // copy it.
    if (id && tray->options_.on_menu) tray->options_.on_menu(id);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    std::string_view name(method);
    // One activation becomes two events, down and then up, so that code waiting for either half of
    // a click works.
    auto send = [&](TrayMouseButton button) {
      if (!tray->options_.on_icon_event) return;
      // Hosts report an activation after the button was released.
      tray->options_.on_icon_event({TrayIconEventKind::kClick, button, TrayButtonState::kDown});
      tray->options_.on_icon_event({TrayIconEventKind::kClick, button, TrayButtonState::kUp});
    };
    if (name == "Activate")
      send(TrayMouseButton::kLeft);
    else if (name == "SecondaryActivate")
      send(TrayMouseButton::kMiddle);
    else if (name == "ContextMenu")
      send(TrayMouseButton::kRight);
    // Scroll ends up here without an event, but it is answered too, or the caller would wait for
    // its timeout. The reply follows the callbacks, so a slow callback holds up the host.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    const TrayOptions& o = tray->options_;
    std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(o.id.c_str());
    if (name == "Title") return g_variant_new_string(o.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps_variant(o.icon);
    if (name == "ToolTip") {
      // The empty image gives an empty pixmap list of the right type. The tooltip text goes into
      // the title field, and the icon name and description stay empty.
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant(TrayIconImage{}), o.tooltip.c_str(), "");
    }
    // False tells hosts that the item can be activated, so a left click should call Activate
    // instead of opening the menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon-name properties: we send pixmaps only
  }

  TrayOptions options_;
  GObjectPtr<GDBusConnection> connection_;
  GObjectPtr<DbusmenuServer> menu_server_;
  std::string bus_name_;
  // In this and the other id fields, zero means there is nothing to undo.
  guint registration_id_ = 0;
  guint watch_id_ = 0;
  std::vector<guint> host_signals_;
  guint menu_exported_signal_ = 0;
  bool menu_exported_ = false;
  bool watcher_present_ = false;
  GObjectPtr<GCancellable> cancel_{g_cancellable_new()};
  bool known_ = false;
  bool host_ = false;
  // Each handler id is valid only for the item stored beside it.
  std::vector<std::pair<GObjectPtr<DbusmenuMenuitem>, gulong>> menu_handlers_;
};

}  // namespace

Result<std::unique_ptr<Tray>> create_status_notifier_tray(TrayOptions options) {
  auto tray = std::make_unique<StatusNotifierTray>(std::move(options));
  // On an error the macro returns it from here, and destroying the tray undoes whatever start()
  // had already set up.
  VQ_TRY_VOID(tray->start());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace vq::platform
