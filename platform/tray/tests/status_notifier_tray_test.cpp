// Runs on the private session bus of scripts/test. A fake status-notifier watcher on a second
// connection records registrations; the host side of the protocol is driven through real D-Bus calls.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vq/platform/tray.h"
#include "vq/testing/fake_dbus_service.h"

namespace vq::platform {
namespace {

// Runs the default main context until `done` holds; bounded so a broken peer fails the test.
bool pump_until(const std::function<bool()>& done) {
  // 20000 rounds with a 500 microsecond sleep allow at least 10 seconds. The iteration does not
  // block, so the condition is checked again even when no event comes.
  for (int i = 0; i < 20000 && !done(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(500);
  }
  // Checked once more, since the last round may have made it true.
  return done();
}

// Makes an asynchronous call and pumps until it ends. The tray answers on this same main context,
// so a blocking call would stop the very loop that has to serve it. The caller owns the reply,
// which is null if the call failed.
GVariant* call(GDBusConnection* connection, const char* dest, const char* path, const char* iface,
               const char* method, GVariant* params) {
  struct Pending {
    GVariant* reply = nullptr;
    bool finished = false;
  } pending;
  // The 5 second timeout is shorter than the 10 seconds pump_until() allows. A call without an
  // answer should thus finish while `pending`, which lives on this stack frame, still exists.
  g_dbus_connection_call(
      connection, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        p->finished = true;
      },
      &pending);
  pump_until([&] { return pending.finished; });
  return pending.reply;
}

// Tests run in parallel processes on one bus: each fake watcher holds a lock while it owns the name.
class WatcherLock {
 public:
  WatcherLock() {
    std::string lock = std::string(g_get_tmp_dir()) + "/vq-fake-status-notifier-watcher.lock";
    // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the lock
    // after this process has closed its own.
    fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Blocks until the other holder lets go. If the file could not be opened, the test goes on
    // without the lock.
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~WatcherLock() {
    // Closing the descriptor releases the lock. The file itself stays for the next test.
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor twice.
  WatcherLock(const WatcherLock&) = delete;
  WatcherLock& operator=(const WatcherLock&) = delete;

 private:
  int fd_ = -1;
};

class FakeWatcher {
 public:
  GDBusConnection* connection() const { return service_.connection(); }
  void set_host(bool on) {
    // Set before the signal, because the tray answers the signal by reading the property, which is
    // served from this field.
    host = on;
    service_.emit(on ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered");
  }
  std::vector<std::string> registered;
  bool host = false;

 private:
  // Must stay declared before service_: members are built in order and destroyed in reverse, so
  // the lock is held for as long as the service exists.
  WatcherLock lock_;
  testing::FakeDBusService service_{
      {"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
       "<node><interface name='org.kde.StatusNotifierWatcher'>"
       "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
       "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
       "<signal name='StatusNotifierHostRegistered'/><signal name='StatusNotifierHostUnregistered'/>"
       "</interface></node>",
       [this](const gchar*, GVariant* params, GDBusMethodInvocation* invocation) {
         const gchar* service = nullptr;
         // "&s" only borrows the text from params; emplace_back makes the copy that lasts.
         g_variant_get(params, "(&s)", &service);
         registered.emplace_back(service);
         g_dbus_method_invocation_return_value(invocation, nullptr);
       },
       [this](const gchar*) { return g_variant_new_boolean(host); }},
      testing::FakeDBusService::Serving::kOnCallerContext};
};

TrayIconImage solid_icon(uint8_t r, uint8_t g, uint8_t b) {
  // The 4096 bytes match 32 * 32 * 4, the exact size the tray requires before it sends a pixmap.
  TrayIconImage icon{32, 32, std::vector<uint8_t>(32 * 32 * 4)};
  for (size_t i = 0; i < icon.rgba.size(); i += 4) {
    icon.rgba[i] = r;
    icon.rgba[i + 1] = g;
    icon.rgba[i + 2] = b;
    icon.rgba[i + 3] = 255;
  }
  return icon;
}

// Depth-first search of a dbusmenu layout (ia{sv}av) for the item labelled `label`.
int find_item(GVariant* layout, const std::string& label) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  // -1 means not found. It cannot be confused with the root, whose id is 0.
  int found = -1;
  const gchar* text = nullptr;
  // `text` points into props, so it is compared before props is released.
  if (g_variant_lookup(props, "label", "&s", &text) && label == text) found = id;
  // Stops at the first match, so with repeated labels the earliest in menu order wins.
  for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
    // Each child in "av" is wrapped in a variant of its own and has to be unwrapped before the
    // recursion. Both references are released in every round.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    found = find_item(child, label);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return found;
}

TEST(StatusNotifierTrayTest, RegistersServesIconAndReportsClicksAndMenuChoices) {
  FakeWatcher watcher;
  std::vector<TrayIconEvent> icon_events;
  std::vector<std::string> chosen;
  TrayOptions options;
  options.id = "quilex";
  options.title = "Velmora Quilex";
  options.tooltip = "Velmora Quilex";
  // The three channels differ, so a wrong byte order in the pixmap shows up in the checks below.
  options.icon = solid_icon(0x0B, 0x3D, 0x91);
  options.on_icon_event = [&](const TrayIconEvent& e) { icon_events.push_back(e); };
  options.on_menu = [&](std::string_view id) { chosen.emplace_back(id); };
  auto tray = create_status_notifier_tray(std::move(options));
  ASSERT_TRUE(tray) << tray.error().message;

  // This process's item: a tray of a test running beside this one may register too.
  const std::string mine = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
  auto own = [&] {
    for (const auto& r : watcher.registered)
      if (r.starts_with(mine)) return r;
    return std::string();
  };
  // Registration waits for both the menu export and the watcher, so it comes some time after the
  // tray was created.
  ASSERT_TRUE(pump_until([&] { return !own().empty(); })) << "never registered with the watcher";
  const std::string service = own();
  EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;

  // Reads the property over the second connection, as a host would, so the answer passes through
  // the tray's real D-Bus handler.
  GVariant* pixmap =
      call(watcher.connection(), service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
           "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
  ASSERT_NE(pixmap, nullptr);
  GVariant* boxed = nullptr;
  // Properties.Get wraps its value in a variant; `boxed` is the pixmap list inside it.
  g_variant_get(pixmap, "(v)", &boxed);
  ASSERT_EQ(g_variant_n_children(boxed), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(boxed, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  gsize n = 0;
  const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  ASSERT_EQ(n, 32u * 32u * 4u);
  EXPECT_EQ(argb[0], 255);  // ARGB in network order
  EXPECT_EQ(argb[1], 0x0B);
  EXPECT_EQ(argb[3], 0x91);
  g_variant_unref(bytes);
  g_variant_unref(boxed);
  g_variant_unref(pixmap);

  GVariant* reply = call(watcher.connection(), service.c_str(), "/StatusNotifierItem",
                         "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  // No pumping is needed here: the tray runs its callbacks before it replies, so both the press
  // and the release have been recorded.
  ASSERT_EQ(icon_events.size(), 2u);
  EXPECT_EQ(icon_events[1].button, TrayMouseButton::kLeft);
  EXPECT_EQ(icon_events[1].state, TrayButtonState::kUp);

  using Kind = TrayMenuEntry::Kind;
  // Replaces the empty menu from start() while the item is already registered. The check item sits
  // inside a submenu, so the recursion is covered as well.
  ASSERT_TRUE((*tray)->set_menu({{Kind::kItem, "open", "Open Quilex", true, false, {}},
                                 {Kind::kSeparator, "", "", true, false, {}},
                                 {Kind::kSubmenu,
                                  "profiles",
                                  "Profile",
                                  true,
                                  false,
                                  {{Kind::kCheckItem, "profile:7", "Talks", true, true, {}}}},
                                 {Kind::kItem, "quit", "Quit Quilex", true, false, {}}}));
  // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for all
  // properties.
  GVariant* layout_reply =
      call(watcher.connection(), service.c_str(), "/StatusNotifierItem/Menu", "com.canonical.dbusmenu",
           "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout_reply, nullptr);
  guint32 revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(layout_reply, "(u@(ia{sv}av))", &revision, &layout);
  int talks = find_item(layout, "Talks");
  // A real entry has an id above 0, since 0 is the root and -1 means that find_item() found
  // nothing.
  ASSERT_GT(talks, 0) << "submenu entry exported";
  g_variant_unref(layout);
  g_variant_unref(layout_reply);

  // Sends what a host sends when the user picks the entry, using the numeric id from the layout.
  // The tray has to map it back to its own text id.
  GVariant* event =
      call(watcher.connection(), service.c_str(), "/StatusNotifierItem/Menu", "com.canonical.dbusmenu",
           "Event", g_variant_new("(isvu)", talks, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_NE(event, nullptr);
  g_variant_unref(event);
  // The reply to Event may come before the item is activated, so the test waits for the callback
  // itself.
  ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen[0], "profile:7");
}

TEST(StatusNotifierTrayTest, ReportsWhetherAHostShowsTheItem) {
  std::vector<bool> hosts;
  TrayOptions options;
  options.id = "quilex";
  options.on_host = [&](bool on) { hosts.push_back(on); };
  auto tray = create_status_notifier_tray(std::move(options));
  ASSERT_TRUE(tray) << tray.error().message;
  // No watcher on the bus: no host.
  ASSERT_TRUE(pump_until([&] { return !hosts.empty(); }));
  // The first answer is reported although it equals the tray's initial value.
  EXPECT_EQ(hosts, std::vector<bool>{false});
  {
    auto watcher = std::make_unique<FakeWatcher>();
    // Registration shows that the tray has noticed the watcher. The watcher starts without a host,
    // which is no change for the tray, so the count stays at 1 until set_host(true).
    ASSERT_TRUE(pump_until([&] { return !watcher->registered.empty(); }));
    watcher->set_host(true);
    ASSERT_TRUE(pump_until([&] { return hosts.size() == 2; }));
    EXPECT_TRUE(hosts.back());
    watcher->set_host(false);
    ASSERT_TRUE(pump_until([&] { return hosts.size() == 3; }));
    EXPECT_FALSE(hosts.back());
    watcher->set_host(true);
    ASSERT_TRUE(pump_until([&] { return hosts.size() == 4; }));
  }
  // The watcher went away and its host with it.
  ASSERT_TRUE(pump_until([&] { return hosts.size() == 5; }));
  // The whole sequence is compared, so a repeated report of an unchanged state would fail here.
  // The last false comes from the watcher leaving the bus, not from a host signal.
  EXPECT_EQ(hosts, (std::vector<bool>{false, true, false, true, false}));
}

}  // namespace
}  // namespace vq::platform
