#include "pagewell/qt/pdf_page_view_widget.h"

#include <QPainter>
#include <QResizeEvent>
#include <QScreen>

namespace pagewell::qt {

PdfPageViewWidget::PdfPageViewWidget(QWidget* parent) : QWidget(parent) {
  if (const QScreen* screen = this->screen()) setMainScreenScale(screen->devicePixelRatio());
  layer().setDisplayHandler([this] {
    stale_ = true;
    update();
  });
}

PdfPageViewWidget::~PdfPageViewWidget() { layer().setDisplayHandler(nullptr); }

void PdfPageViewWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect g = geometry();
  setLegacyFrame({double(g.x()), double(g.y()), double(g.width()), double(g.height())});
}

void PdfPageViewWidget::paintEvent(QPaintEvent*) {
  const CAPdfLayer& l = layer();
  if (stale_) {
    // The layer's pixels per point go into the painter's transformation, not
    // the image's pixel ratio, which Qt does not honour below 1.
    const double ratio = l.contentsScale;
    contents_ = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    contents_.fill(l.opaqueWhiteBackground ? Qt::white : Qt::transparent);
    QPainter painter(&contents_);
    painter.scale(ratio, ratio);
    PainterDrawingContext context(painter);
    l.drawInContext(context);
    stale_ = false;
  }
  // Over the whole view, whatever the backing store's pixels per point.
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size())), contents_);
}

std::unique_ptr<PGWPdfPageView> makePdfPageViewWidget(void* parentWidget) {
  return std::make_unique<PdfPageViewWidget>(static_cast<QWidget*>(parentWidget));
}

}  // namespace pagewell::qt
