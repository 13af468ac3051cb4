/*
 * Chooses the monitor for the reader window and computes the window's top-left corner in physical
 * pixels, and also lists the monitors as JSON. Monitors are identified by their position in the
 * vector, so the primary index and the saved setting are meaningful only for the same list in the
 * same order.
 */
#include "vq/app_core/reader_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vq::app {
namespace {

// round(logical x scale), halves away from zero, within the 32-bit unsigned range.
int64_t physical_extent(uint32_t logical, double scale) {
  const double v = std::clamp(std::round(logical * scale), 0.0, 4294967295.0);
  return static_cast<int64_t>(v);
}

// origin + (space - extent) / divisor, truncated toward zero; origin when it leaves int32.
int32_t offset_within(int32_t origin, uint32_t space, int64_t extent, int64_t divisor) {
  // Computed in 64 bits so that a window larger than the monitor gives a negative offset instead
  // of wrapping. Origin 1920, space 2560, extent 800 and divisor 2 give 1920 + 880 = 2800.
  const int64_t v = static_cast<int64_t>(origin) + (static_cast<int64_t>(space) - extent) / divisor;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return origin;
  return static_cast<int32_t>(v);
}

}  // namespace

// Answers 0 when there is no primary or no rectangle equals it, and also for an empty list, where
// 0 is not a valid index.
size_t primary_monitor_index(const std::vector<Monitor>& monitors,
                             const std::optional<MonitorRect>& primary) {
  if (!primary) return 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].rect == *primary) return i;
  }
  return 0;
}

nlohmann::ordered_json serialize_monitors(const std::vector<Monitor>& monitors, size_t primary_index) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["index"] = static_cast<uint64_t>(i);
    entry["name"] = m.name.value_or("");
    entry["x"] = m.rect.x;
    entry["y"] = m.rect.y;
    entry["width"] = m.rect.width;
    entry["height"] = m.rect.height;
    entry["scale"] = m.scale;
    entry["primary"] = i == primary_index;
    // A rate of 0 or 1 is written as null, just like an unknown one.
    if (m.refresh_hz && *m.refresh_hz >= 2) {
      entry["refreshHz"] = *m.refresh_hz;
    } else {
      entry["refreshHz"] = nullptr;
    }
    list.push_back(std::move(entry));
  }
  return list;
}

std::optional<PhysicalPoint> reader_window_position(const ReaderSettings& s,
                                                    const std::vector<Monitor>& monitors,
                                                    size_t primary_index) {
  if (monitors.empty()) return std::nullopt;
  size_t target_index = primary_index < monitors.size() ? primary_index : 0;
  // The saved monitor wins if it exists, then the primary, then the first. A saved index of 2 with
  // two monitors falls back to the primary.
  if (s.monitor && *s.monitor < monitors.size()) target_index = *s.monitor;
  const Monitor& target = monitors[target_index];
  // NaN from a broken layer counts as the smallest scale.
  const double scale = std::isnan(target.scale) ? 0.5 : std::clamp(target.scale, 0.5, 8.0);

  PhysicalPoint p;
  p.x = offset_within(target.rect.x, target.rect.width, physical_extent(s.width, scale), 2);
  // A floating window leaves a third of the free height above it: 1080 high with an extent of 300
  // puts it 260 below the monitor's top. The other mode sits at the top edge, and both are centred
  // horizontally.
  if (s.mode == ReaderMode::kFloating) {
    p.y = offset_within(target.rect.y, target.rect.height, physical_extent(s.height, scale), 3);
  } else {
    p.y = target.rect.y;
  }
  return p;
}

}  // namespace vq::app
