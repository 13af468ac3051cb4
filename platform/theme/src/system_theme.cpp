// The portal's Settings.Read returns the value wrapped in a variant; older portal versions wrap it
// twice, so variants are unwrapped until a plain value remains.
#include "vq/platform/system_theme.h"

#include <gio/gio.h>

#include "vq/platform/glib_handles.h"

namespace vq::platform {

bool light_theme_from_color_scheme(std::optional<uint32_t> value) { return value.has_value() && *value == 2; }

bool system_uses_light_theme() {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return light_theme_from_color_scheme(std::nullopt);
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr));
  if (!reply) return light_theme_from_color_scheme(std::nullopt);
  GVariant* raw = nullptr;
  g_variant_get(reply.get(), "(v)", &raw);
  GVariantPtr inner(raw);
  while (inner && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT))
    inner.reset(g_variant_get_variant(inner.get()));
  std::optional<uint32_t> value;
  if (inner && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32))
    value = g_variant_get_uint32(inner.get());
  return light_theme_from_color_scheme(value);
}

}  // namespace vq::platform
