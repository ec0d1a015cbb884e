/*
 * Turns a displayed page size in points and a quantised scale into pixel dimensions, then keeps
 * the page as one tile or lays a grid of tileSide squares over it. Every later query works from
 * the pixel size and grid counts fixed in the constructor; bands needs only a tile's rectangle.
 */
#include "pagewell/page_tiles.h"

#include <algorithm>
#include <cmath>

namespace pagewell {
namespace {

// Big enough for any zoom the view allows; larger values would overflow pixel counts.
constexpr double largestDeviceScale = 64;
constexpr int largestSide = 1 << 20;

int pixelsFor(double points, double scale) {
  return static_cast<int>(std::clamp(std::ceil(points * scale), 0.0, double(largestSide)));
}

}  // namespace

int PageTiles::scaleKey(double deviceScale) {
  if (!std::isfinite(deviceScale) || deviceScale <= 0) return 0;
  // A device scale of 1.5 gives key 150, and so does 1.504. Non-finite or non-positive scales give
  // 0.
  return static_cast<int>(std::lround(std::min(deviceScale, largestDeviceScale) * scaleSteps));
}

PageTiles::PageTiles(Size shown, int scaleKey) {
  const double scale = scaleOf(scaleKey);
  pixels_ = QSize(pixelsFor(shown.width, scale), pixelsFor(shown.height, scale));
  whole_ = int64_t(pixels_.width()) * pixels_.height() <= wholePagePixels;
  if (!whole_) {
    // Ceiling division: a page 1300 pixels wide gets 3 columns, and the last is clipped to 276
    // pixels.
    columns_ = (pixels_.width() + tileSide - 1) / tileSide;
    rows_ = (pixels_.height() + tileSide - 1) / tileSide;
  }
}

QRect PageTiles::tileRect(int column, int row) const {
  if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return {};
  if (whole_) return QRect(QPoint(0, 0), pixels_);
  return QRect(column * tileSide, row * tileSide, tileSide, tileSide).intersected(QRect(QPoint(0, 0), pixels_));
}

std::vector<QPoint> PageTiles::tilesMeeting(const QRect& visible) const {
  const QRect area = visible.intersected(QRect(QPoint(0, 0), pixels_));
  if (area.isEmpty()) return {};
  if (whole_) return {QPoint(0, 0)};
  // QRect's right() and bottom() are inclusive, so a rectangle 1024 wide starting at 0 meets
  // columns 0 and 1 only.
  const int firstColumn = area.left() / tileSide;
  const int lastColumn = std::min(columns_ - 1, area.right() / tileSide);
  const int firstRow = area.top() / tileSide;
  const int lastRow = std::min(rows_ - 1, area.bottom() / tileSide);
  std::vector<QPoint> tiles;
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = firstColumn; column <= lastColumn; ++column) tiles.emplace_back(column, row);
  }
  return tiles;
}

std::vector<QRect> PageTiles::bands(const QRect& tile, int count) {
  // A 512-row tile asked for 16 bands gets 10, since 512/48 is 10. A tile shorter than 48 rows
  // still gets one.
  const int n = std::clamp(std::min(count, tile.height() / minBandRows), 1, std::max(1, tile.height()));
  std::vector<QRect> made;
  for (int i = 0; i < n; ++i) {
    // Both edges come from the same formula, so neighbouring bands share a border with no gap: 512
    // rows in 10 bands give heights of 51 or 52.
    const int top = tile.top() + int(int64_t(tile.height()) * i / n);
    const int bottom = tile.top() + int(int64_t(tile.height()) * (i + 1) / n);
    made.emplace_back(tile.left(), top, tile.width(), bottom - top);
  }
  return made;
}

}  // namespace pagewell
