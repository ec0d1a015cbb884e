#pragma once
// How a displayed page is cut into rendered tiles. A page is rendered at a
// device scale (pixels per point: the view's scale factor × the screen's
// pixel ratio), quantised so that a zoom in progress does not ask for a new
// render at every step. A page small enough at that scale is one tile;
// larger ones are a grid of square tiles, of which only those in view are
// rendered. A tile may be drawn in bands, rows of it drawn side by side.

#include <compare>
#include <cstdint>
#include <vector>

#include <QRect>

#include "pagewell/geometry.h"

namespace pagewell {

struct TileKey {
  uint64_t generation = 0;  // of the document's render source
  int page = 0;
  int scaleKey = 0;  // device scale × scaleSteps, rounded
  int column = 0;
  int row = 0;
  friend auto operator<=>(const TileKey&, const TileKey&) = default;
};

class PageTiles {
 public:
  static constexpr int scaleSteps = 100;
  static constexpr int tileSide = 512;
  // Pages up to this many pixels render whole, in one piece.
  static constexpr int64_t wholePagePixels = 4 * 1024 * 1024;

  static int scaleKey(double deviceScale);
  static double scaleOf(int scaleKey) { return static_cast<double>(scaleKey) / scaleSteps; }

  // `shown`: the displayed page size in points.
  PageTiles(Size shown, int scaleKey);

  QSize pixels() const { return pixels_; }
  bool whole() const { return whole_; }
  // The pixels of one tile of the page; empty outside the grid.
  QRect tileRect(int column, int row) const;
  // The tiles (column, row) that meet `visible`, in page pixels; rows top to bottom.
  std::vector<QPoint> tilesMeeting(const QRect& visible) const;

  // Bands shorter than this cost more in repeated work than they save.
  static constexpr int minBandRows = 48;
  // `tile` cut into at most `count` bands of whole rows, top to bottom, of
  // near equal heights; at least one.
  static std::vector<QRect> bands(const QRect& tile, int count);

 private:
  QSize pixels_;
  bool whole_ = true;
  int columns_ = 1;
  int rows_ = 1;
};

}  // namespace pagewell
