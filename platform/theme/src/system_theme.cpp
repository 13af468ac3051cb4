// The portal's Settings.Read returns the value wrapped in a variant; older portal versions wrap it
// twice, so variants are unwrapped until a plain value remains.
#include "vq/platform/system_theme.h"

#include <gio/gio.h>

namespace vq::platform {

bool light_theme_from_color_scheme(std::optional<uint32_t> value) { return value.has_value() && *value == 2; }

bool system_uses_light_theme() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return light_theme_from_color_scheme(std::nullopt);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  g_object_unref(bus);
  std::optional<uint32_t> value;
  if (reply != nullptr) {
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    while (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
      GVariant* next = g_variant_get_variant(inner);
      g_variant_unref(inner);
      inner = next;
    }
    if (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
      value = g_variant_get_uint32(inner);
    if (inner != nullptr) g_variant_unref(inner);
    g_variant_unref(reply);
  }
  return light_theme_from_color_scheme(value);
}

}  // namespace vq::platform
