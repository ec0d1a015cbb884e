#include "pagewell/pdf_drawing_context.h"

#include <cmath>
#include <numbers>

namespace pagewell {

void PainterDrawingContext::fillRect(const Rect& rect, const QColor& color) {
  painter_.fillRect(QRectF(rect.x, rect.y, rect.width, rect.height), color);
}

// The painter's rotation has the same matrix form, so the angle carries over as it is.
void PainterDrawingContext::rotateCTM(double radians) { painter_.rotate(radians * 180 / std::numbers::pi); }

void PainterDrawingContext::drawPDFPage(const PdfFile& file, int number) {
  const auto page = file.page(number);
  if (!page) return;
  // Pixels per page point: the transformation's area scale.
  const QTransform& t = painter_.worldTransform();
  const double scale = std::sqrt(std::abs(t.determinant()));
  const QImage image = file.renderUnrotated(number, scale);
  if (image.isNull()) return;
  const Rect& crop = page->cropBox;
  // User space runs y up; the raster's first row is the crop box's top edge.
  painter_.save();
  painter_.translate(crop.x, crop.y + crop.height);
  painter_.scale(1, -1);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform);
  painter_.drawImage(QRectF(0, 0, crop.width, crop.height), image);
  painter_.restore();
}

}  // namespace pagewell
