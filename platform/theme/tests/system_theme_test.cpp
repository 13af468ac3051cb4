// A fake desktop portal on the private session bus of scripts/test answers Settings.Read.
#include "vq/platform/system_theme.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "vq/testing/fake_dbus_service.h"

namespace vq::platform {
namespace {

TEST(SystemThemeTest, ColorSchemeRule) {
  EXPECT_TRUE(light_theme_from_color_scheme(2u));
  EXPECT_FALSE(light_theme_from_color_scheme(1u));
  EXPECT_FALSE(light_theme_from_color_scheme(0u));
  // Values beyond the known ones read as dark, so the rule is equality with 2, not a minimum.
  EXPECT_FALSE(light_theme_from_color_scheme(3u));
  EXPECT_FALSE(light_theme_from_color_scheme(std::nullopt));
}

// Serves Settings.Read with the variant `answer` builds.
class FakePortal {
 public:
  // The fake answers on a thread of its own because the code under test blocks its caller in a
  // synchronous call and could not serve the reply itself.
  explicit FakePortal(std::function<GVariant*()> answer)
      : service_(
            {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
             "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
             "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>"
             "</method></interface></node>",
             [answer = std::move(answer)](const gchar*, GVariant*, GDBusMethodInvocation* invocation) {
               // Builds a fresh value for each call, as g_variant_new takes over the floating
               // reference that `answer` returns. The "(v)" adds the one variant layer that the
               // method's signature requires.
               g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", answer()));
             },
             nullptr},
            testing::FakeDBusService::Serving::kOnOwnThread) {}

 private:
  testing::FakeDBusService service_;
};

TEST(SystemThemeTest, ReadsThePortalAndUnwrapsNestedVariants) {
  // Has to run before a fake portal exists; the failed call gives no reply, which reads as dark.
  EXPECT_FALSE(system_uses_light_theme()) << "no portal: dark";
  {
    FakePortal portal([] { return g_variant_new_uint32(2); });
    EXPECT_TRUE(system_uses_light_theme());
  }
  {
    // With the layer added by the fake, the number is wrapped twice. Reading the reply removes one
    // layer and the unwrapping loop the other; in the block above the loop has nothing to do.
    FakePortal portal([] { return g_variant_new_variant(g_variant_new_uint32(2)); });
    EXPECT_TRUE(system_uses_light_theme());
  }
  {
    FakePortal portal([] { return g_variant_new_uint32(1); });
    EXPECT_FALSE(system_uses_light_theme());
  }
  {
    // The type decides, not the text: a string leaves the setting without a value, so even "light"
    // reads as dark.
    FakePortal portal([] { return g_variant_new_string("light"); });
    EXPECT_FALSE(system_uses_light_theme());
  }
}

}  // namespace
}  // namespace vq::platform
