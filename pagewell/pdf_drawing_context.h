#pragma once
// A drawing context with a current transformation, as the single-page view
// draws into it: fills, scales, translations and rotations of the
// transformation (each applied before those already set, so later calls act
// in the space the earlier ones made), and a PDF page drawn in its own user
// space. Rotations are in radians, positive turning x towards y.

#include <QPainter>

#include "pagewell/geometry.h"
#include "pagewell/pdf_file.h"

namespace pagewell {

class PdfDrawingContext {
 public:
  virtual ~PdfDrawingContext() = default;
  virtual void fillRect(const Rect& rect, const QColor& color) = 0;
  virtual void scaleCTM(double sx, double sy) = 0;
  virtual void translateCTM(double tx, double ty) = 0;
  virtual void rotateCTM(double radians) = 0;
  // The page's crop box, unrotated, at its place in the page's user space.
  virtual void drawPDFPage(const PdfFile& file, int number) = 0;
};

// Draws through a painter; the painter's transformation, device pixels
// included, sets the page's render resolution.
class PainterDrawingContext final : public PdfDrawingContext {
 public:
  explicit PainterDrawingContext(QPainter& painter) : painter_(painter) {}

  void fillRect(const Rect& rect, const QColor& color) override;
  void scaleCTM(double sx, double sy) override { painter_.scale(sx, sy); }
  void translateCTM(double tx, double ty) override { painter_.translate(tx, ty); }
  void rotateCTM(double radians) override;
  void drawPDFPage(const PdfFile& file, int number) override;

 private:
  QPainter& painter_;
};

}  // namespace pagewell
