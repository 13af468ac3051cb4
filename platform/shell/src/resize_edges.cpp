/*
 * Hit-tests a point against the grips just inside a window's sides. The grip depth and corner
 * reach are first cut to half the window, then the point is tested against the sides, then the
 * corners, and last the plain sides.
 */
#include "resize_edges.h"

#include <algorithm>

namespace vq::platform::detail {

ResizeEdge resize_edge_at(int x, int y, int width, int height) {
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return ResizeEdge::kNone;
  // A window too small for two full grips shares its size between them.
  const int border_x = std::min(kResizeBorder, width / 2);
  // Halving keeps opposite grips from overlapping: at height 9 the border is 4, so rows 0-3 are
  // top, 5-8 bottom and row 4 neither.
  const int border_y = std::min(kResizeBorder, height / 2);
  const int corner_x = std::min(kResizeCorner, width / 2);
  const int corner_y = std::min(kResizeCorner, height / 2);
  const bool top = y < border_y;
  const bool bottom = y >= height - border_y;
  const bool left = x < border_x;
  const bool right = x >= width - border_x;
  if (!top && !bottom && !left && !right) return ResizeEdge::kNone;
  // Near a corner either side's grip resizes both ways.
  const bool near_left = x < corner_x;
  const bool near_right = x >= width - corner_x;
  const bool near_top = y < corner_y;
  const bool near_bottom = y >= height - corner_y;
  // Corners go before plain sides: at 800x600, (10, 3) is top-left but (20, 3) is top.
  if ((top && near_left) || (left && near_top)) return ResizeEdge::kTopLeft;
  if ((top && near_right) || (right && near_top)) return ResizeEdge::kTopRight;
  if ((bottom && near_left) || (left && near_bottom)) return ResizeEdge::kBottomLeft;
  if ((bottom && near_right) || (right && near_bottom)) return ResizeEdge::kBottomRight;
  if (top) return ResizeEdge::kTop;
  if (bottom) return ResizeEdge::kBottom;
  return left ? ResizeEdge::kLeft : ResizeEdge::kRight;
}

}  // namespace vq::platform::detail
