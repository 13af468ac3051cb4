#pragma once
// The system's light or dark preference, from the desktop portal's "color-scheme" setting
// (org.freedesktop.appearance). Any thread may call it; it blocks for at most a second.

#include <cstdint>
#include <optional>

namespace vq::platform {

// True only when the portal answers "prefer light" (2). "Prefer dark" (1), "no preference" (0),
// a value of another type and every failure read as dark.
bool system_uses_light_theme();

// The rule on the portal's raw reply value, for testing without a portal: `value` is the
// uint32 setting, or none when the reply had another shape.
bool light_theme_from_color_scheme(std::optional<uint32_t> value);

}  // namespace vq::platform
