/*
 * Checks where the reader window is put on a monitor, then how the primary monitor is picked and
 * how the monitor list is written as JSON. Both tests build their monitors with one helper and
 * compare against exact pixel positions or exact text, so a change in rounding or key order shows
 * up here.
 */
#include "vq/app_core/reader_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vq/app_core/reader_state.h"

namespace vq::app {
namespace {

Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale = 1.0) {
  Monitor m;
  m.rect = {x, y, w, h};
  m.scale = scale;
  return m;
}

// The window's size is its settings size times the scale, centred across the monitor. A strip sits
// at the top and a floating window a third of the way down the free height. At 1.5 the window is
// 1200 x 330, so x is (1920 - 1200) / 2 = 360 and y is (1080 - 330) / 3 = 250.
TEST(ReaderPlacementTest, StripAndFloatingOnScaledMonitors) {
  struct Row {
    const char* name;
    std::vector<Monitor> monitors;
    size_t primary;
    ReaderMode mode;
    uint32_t width;
    std::optional<uint32_t> monitor;
    PhysicalPoint expected;
  };
  const Monitor full_hd = monitor(0, 0, 1920, 1080);
  // Half of a negative remainder is kept, so a wide window overhangs both sides: 100 + (1280 -
  // 1600) / 2 = -60.
  const Row rows[] = {
      {"strip", {full_hd}, 0, ReaderMode::kStrip, 800, {}, {560, 0}},
      {"floating", {full_hd}, 0, ReaderMode::kFloating, 800, {}, {560, 286}},
      {"floating at 1.5", {monitor(0, 0, 1920, 1080, 1.5)}, 0, ReaderMode::kFloating, 800, {}, {360, 250}},
      {"left of the primary", {monitor(-1920, 0, 1920, 1080)}, 0, ReaderMode::kStrip, 800, {}, {-1360, 0}},
      {"wider than its monitor", {monitor(100, 0, 1280, 1024)}, 0, ReaderMode::kStrip, 1600, {}, {-60, 0}},
      {"scale 0.25 counts as 0.5",
       {monitor(0, 0, 1920, 1080, 0.25)},
       0,
       ReaderMode::kFloating,
       800,
       {},
       {760, 323}},
      {"scale 10 counts as 8", {monitor(0, 0, 1920, 1080, 10)}, 0, ReaderMode::kStrip, 800, {}, {-2240, 0}},
      {"chosen second monitor",
       {full_hd, monitor(1920, 0, 2560, 1440)},
       0,
       ReaderMode::kStrip,
       800,
       1u,
       {2800, 0}},
      {"index beyond the list uses the primary",
       {monitor(1920, 0, 2560, 1440), full_hd},
       1,
       ReaderMode::kStrip,
       800,
       3u,
       {560, 0}},
      {"x leaving int32 falls back to the monitor's x",
       {monitor(2147483000, 0, 4000000000u, 1080)},
       0,
       ReaderMode::kStrip,
       800,
       {},
       {2147483000, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReaderSettings s = initial_reader_settings();  // 800 x 220
    s.mode = row.mode;
    s.width = row.width;
    s.monitor = row.monitor;
    auto p = reader_window_position(s, row.monitors, row.primary);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, row.expected.x);
    EXPECT_EQ(p->y, row.expected.y);
  }
  // Without monitors there is no position at all, rather than one at the origin.
  EXPECT_FALSE(reader_window_position(initial_reader_settings(), {}, 0));
}

TEST(MonitorsTest, PrimaryIndexAndAnswer) {
  std::vector<Monitor> monitors = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440, 1.25)};
  monitors[0].name = "DP-1";
  monitors[0].refresh_hz = 60;
  monitors[1].refresh_hz = 1;  // a hardware default is no rate

  // The primary is found by its whole rectangle; no rectangle, or one that matches no monitor,
  // gives index 0.
  EXPECT_EQ(primary_monitor_index(monitors, MonitorRect{1920, 0, 2560, 1440}), 1u);
  EXPECT_EQ(primary_monitor_index(monitors, std::nullopt), 0u);
  EXPECT_EQ(primary_monitor_index(monitors, MonitorRect{5, 5, 5, 5}), 0u);

  EXPECT_EQ(serialize_monitors(monitors, 1).dump(),
            R"([{"index":0,"name":"DP-1","x":0,"y":0,"width":1920,"height":1080,"scale":1.0,"primary":false,)"
            R"("refreshHz":60},{"index":1,"name":"","x":1920,"y":0,"width":2560,"height":1440,"scale":1.25,)"
            R"("primary":true,"refreshHz":null}])");
}

}  // namespace
}  // namespace vq::app
