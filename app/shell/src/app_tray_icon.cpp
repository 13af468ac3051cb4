/*
 * Draws the tray icon in memory as a 32 x 32 RGBA image, with colours chosen by theme. Each pixel
 * is tested at 16 points against the dot and the bars; the number of hits becomes its alpha, which
 * smooths the rounded edges without any drawing library.
 */
#include <algorithm>
#include <cmath>

#include "vq/app_shell/app_tray.h"

namespace vq::app {
namespace {

struct Color {
  uint8_t r, g, b;
};

// A rectangle with pixel-edge bounds and rounded corners.
struct RoundedBox {
  float x0, y0, x1, y1, radius;
  // Pulls the point to the nearest spot of the box shrunk by the radius and measures the distance
  // to it: zero inside, more than the radius beyond a rounded corner. The right and bottom edges
  // are exclusive. The box must be at least twice the radius each way, or clamp's bounds would
  // cross.
  bool contains(float x, float y) const {
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
    float cx = std::clamp(x, x0 + radius, x1 - radius);
    float cy = std::clamp(y, y0 + radius, y1 - radius);
    float dx = x - cx;
    float dy = y - cy;
    return dx * dx + dy * dy <= radius * radius;
  }
};

// Four bars framing a dot on the 32 x 32 grid; the dot is a 6 x 6 disc.
constexpr RoundedBox kBars[] = {{8, 2, 24, 8, 3}, {8, 24, 24, 30, 3}, {2, 10, 8, 22, 3}, {24, 10, 30, 22, 3}};
// Twice the radius equals the side, so the shrunk box is the single point (16, 16) and the shape a
// disc.
constexpr RoundedBox kDot = {13, 13, 19, 19, 3};

}  // namespace

platform::TrayIconImage render_tray_icon(TrayTheme theme) {
  const Color bar = theme == TrayTheme::kLight ? Color{0x0B, 0x3D, 0x91} : Color{0xFF, 0xFF, 0xFF};
  const Color dot = theme == TrayTheme::kLight ? Color{0x14, 0x5B, 0xAF} : Color{0x00, 0xC2, 0xFF};
  constexpr int kSize = 32;
  constexpr int kSamples = 4;  // per axis, for the antialiased edges
  platform::TrayIconImage icon{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4, 0)};
  for (int row = 0; row < kSize; ++row) {
    for (int col = 0; col < kSize; ++col) {
      int bar_hits = 0;
      int dot_hits = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at the centres of quarter pixels: column 13 is tested at 13.125, 13.375,
          // 13.625 and 13.875.
          float x = static_cast<float>(col) + (static_cast<float>(sx) + 0.5f) / kSamples;
          float y = static_cast<float>(row) + (static_cast<float>(sy) + 0.5f) / kSamples;
          if (kDot.contains(x, y))
            ++dot_hits;
          else if (std::any_of(std::begin(kBars), std::end(kBars),
                               [&](const RoundedBox& b) { return b.contains(x, y); }))
            ++bar_hits;
        }
      }
      int hits = bar_hits + dot_hits;
      // Untouched pixels keep the zeros of the buffer and stay fully transparent.
      if (hits == 0) continue;
      const Color& c = dot_hits > 0 ? dot : bar;
      uint8_t* p = &icon.rgba[static_cast<size_t>(row * kSize + col) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      // Coverage goes into alpha alone and the colour stays at full strength: 8 hits of 16 give
      // 127.5, rounded to 128.
      p[3] = static_cast<uint8_t>(std::lround(255.0 * hits / (kSamples * kSamples)));
    }
  }
  return icon;
}

}  // namespace vq::app
