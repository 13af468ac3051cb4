/*
 * Checks how a point in a window maps to a resize edge, using a table of points around the limits
 * in one window, then two degenerate window sizes.
 */
#include "resize_edges.h"

#include <gtest/gtest.h>

namespace vq::platform::detail {
namespace {

TEST(ResizeEdgeAt, SidesAndCornersAFewPixelsInsideAndNothingElsewhere) {
  // The rows fix a side band of six pixels (0 to 5) and corners that reach 16 along a side: near
  // the top right, 399 - 384 = 15 is still a corner, while 399 - 383 = 16 is plain top.
  struct Case {
    int x, y;
    ResizeEdge edge;
  };
  // A 400 × 300 window.
  const Case cases[] = {
      {200, 150, ResizeEdge::kNone},
      {200, 6, ResizeEdge::kNone},
      {6, 150, ResizeEdge::kNone},
      {200, 0, ResizeEdge::kTop},
      {200, 5, ResizeEdge::kTop},
      {200, 299, ResizeEdge::kBottom},
      {200, 294, ResizeEdge::kBottom},
      {0, 150, ResizeEdge::kLeft},
      {399, 150, ResizeEdge::kRight},
      {0, 0, ResizeEdge::kTopLeft},
      {15, 2, ResizeEdge::kTopLeft},
      {2, 15, ResizeEdge::kTopLeft},
      {16, 2, ResizeEdge::kTop},
      {2, 16, ResizeEdge::kLeft},
      {399, 0, ResizeEdge::kTopRight},
      {384, 3, ResizeEdge::kTopRight},
      {383, 3, ResizeEdge::kTop},
      {0, 299, ResizeEdge::kBottomLeft},
      {399, 299, ResizeEdge::kBottomRight},
      {396, 284, ResizeEdge::kBottomRight},
      {396, 283, ResizeEdge::kRight},
      {-1, 150, ResizeEdge::kNone},
      {400, 150, ResizeEdge::kNone},
      {200, 300, ResizeEdge::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resize_edge_at(c.x, c.y, 400, 300), c.edge) << c.x << "," << c.y;
  }
  // A window smaller than two grips: each half is a grip, nothing is both.
  EXPECT_EQ(resize_edge_at(0, 3, 8, 8), ResizeEdge::kTopLeft);
  EXPECT_EQ(resize_edge_at(7, 7, 8, 8), ResizeEdge::kBottomRight);
  // An empty window contains no point, so even its origin has no edge.
  EXPECT_EQ(resize_edge_at(0, 0, 0, 0), ResizeEdge::kNone);
}

}  // namespace
}  // namespace vq::platform::detail
