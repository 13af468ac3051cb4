#pragma once
// Monitors as the windowing layer reports them, the `monitors` answer built from them, and where
// the reader window goes on its monitor: centred horizontally, at the top edge as a strip, one
// third of the way down the free space when floating. Pure; any thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vq/app_core/profile_settings.h"

namespace vq::app {

struct MonitorRect {
  int32_t x = 0;  // top-left corner, physical pixels of the virtual screen
  int32_t y = 0;
  uint32_t width = 0;  // physical pixels
  uint32_t height = 0;

  bool operator==(const MonitorRect&) const = default;
};

struct Monitor {
  std::optional<std::string> name;
  MonitorRect rect;
  double scale = 1.0;
  // The refresh rate the windowing layer reports, in whole hertz; none when it reports none.
  std::optional<uint32_t> refresh_hz;
};

struct PhysicalPoint {
  int32_t x = 0;
  int32_t y = 0;

  bool operator==(const PhysicalPoint&) const = default;
};

// The index of the first monitor whose rectangle equals the primary's; 0 when there is no primary
// or none matches.
size_t primary_monitor_index(const std::vector<Monitor>& monitors, const std::optional<MonitorRect>& primary);

// The `monitors` answer: [{index, name, x, y, width, height, scale, primary, refreshHz}], the name
// empty when there is none, refreshHz null for a missing rate and for 0 and 1 (a hardware default).
nlohmann::ordered_json serialize_monitors(const std::vector<Monitor>& monitors, size_t primary_index);

// The physical top-left corner of a reader window with settings `s`: on monitor s.monitor when it
// is in the list, else on the primary one; none for an empty list (the window is then only sized).
std::optional<PhysicalPoint> reader_window_position(const ReaderSettings& s,
                                                    const std::vector<Monitor>& monitors,
                                                    size_t primary_index);

}  // namespace vq::app
