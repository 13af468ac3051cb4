// A fake desktop portal on the private session bus of scripts/test answers Settings.Read.
#include "vq/platform/system_theme.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vq::platform {
namespace {

TEST(SystemThemeTest, ColorSchemeRule) {
  EXPECT_TRUE(light_theme_from_color_scheme(2u));
  EXPECT_FALSE(light_theme_from_color_scheme(1u));
  EXPECT_FALSE(light_theme_from_color_scheme(0u));
  EXPECT_FALSE(light_theme_from_color_scheme(3u));
  EXPECT_FALSE(light_theme_from_color_scheme(std::nullopt));
}

// Serves Settings.Read on its own connection and thread with the variant `answer_` builds.
class FakePortal {
 public:
  explicit FakePortal(std::function<GVariant*()> answer) : answer_(std::move(answer)) {
    context_ = g_main_context_new();
    thread_ = std::thread([this] { run(); });
    while (!ready_) std::this_thread::yield();
  }
  ~FakePortal() {
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_context_unref(context_);
  }

 private:
  void run() {
    g_main_context_push_thread_default(context_);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable kVTable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          GVariant* value = static_cast<FakePortal*>(self)->answer_();
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        },
        nullptr,
        nullptr,
        {nullptr}};
    g_dbus_connection_register_object(c, "/org/freedesktop/portal/desktop", node->interfaces[0], &kVTable,
                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    ready_ = true;
    while (!stop_) g_main_context_iteration(context_, TRUE);
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    g_main_context_pop_thread_default(context_);
  }

  std::function<GVariant*()> answer_;
  GMainContext* context_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
};

TEST(SystemThemeTest, ReadsThePortalAndUnwrapsNestedVariants) {
  EXPECT_FALSE(system_uses_light_theme()) << "no portal: dark";
  {
    FakePortal portal([] { return g_variant_new_uint32(2); });
    EXPECT_TRUE(system_uses_light_theme());
  }
  {
    FakePortal portal([] { return g_variant_new_variant(g_variant_new_uint32(2)); });
    EXPECT_TRUE(system_uses_light_theme());
  }
  {
    FakePortal portal([] { return g_variant_new_uint32(1); });
    EXPECT_FALSE(system_uses_light_theme());
  }
  {
    FakePortal portal([] { return g_variant_new_string("light"); });
    EXPECT_FALSE(system_uses_light_theme());
  }
}

}  // namespace
}  // namespace vq::platform
