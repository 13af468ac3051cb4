#pragma once
// The edges a frameless window is resized from, as a window manager's frame offers them: a few
// pixels inside each side, the ends of each side near a corner resizing both ways. Pure geometry;
// any thread. The GTK side (input-only windows along the sides, the pointer shapes and the resize
// itself) is in gtk_shell_grips.cpp.

namespace vq::platform::detail {

enum class ResizeEdge { kNone, kTop, kBottom, kLeft, kRight, kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// Depth of the grip inside each side, and how far along a side from a corner the grip takes both
// directions, in logical pixels.
inline constexpr int kResizeBorder = 6;
inline constexpr int kResizeCorner = 16;

// The edge under the point (x, y) of a window of width × height (its own coordinates, logical
// pixels); kNone away from the sides.
ResizeEdge resize_edge_at(int x, int y, int width, int height);

}  // namespace vq::platform::detail
