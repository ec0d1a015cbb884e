#pragma once
// The single-page view in a Qt window. Like a layer's backing store, the
// drawing is kept until the view asks for a redraw (a prop or a frame
// change), so exposing the window again does not render the page again.

#include <memory>

#include <QImage>
#include <QWidget>

#include "pagewell/pgw_pdf_page_view.h"

namespace pagewell::qt {

class PdfPageViewWidget final : public QWidget, public PGWPdfPageView {
 public:
  explicit PdfPageViewWidget(QWidget* parent);
  ~PdfPageViewWidget() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage contents_;
  bool stale_ = true;
};

// The page view manager's view maker for a Qt host.
std::unique_ptr<PGWPdfPageView> makePdfPageViewWidget(void* parentWidget);

}  // namespace pagewell::qt
