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
    const double ratio = l.contentsScale;
    contents_ = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    contents_.setDevicePixelRatio(ratio);
    contents_.fill(l.opaqueWhiteBackground ? Qt::white : Qt::transparent);
    QPainter painter(&contents_);
    PainterDrawingContext context(painter, ratio);
    l.drawInContext(context);
    stale_ = false;
  }
  QPainter(this).drawImage(QPointF(0, 0), contents_);
}

std::unique_ptr<PGWPdfPageView> makePdfPageViewWidget(void* parentWidget) {
  return std::make_unique<PdfPageViewWidget>(static_cast<QWidget*>(parentWidget));
}

}  // namespace pagewell::qt
