#pragma once
// The widget that shows a viewer component: it paints the document view's
// pages from the shared render pool and hands the user's input to the
// document view (scrolling, zoom, selection, link clicks) and to the
// component's gesture recognisers. Painting never waits for a render: a page
// whose tiles are not ready shows a rendering at another scale stretched to
// fit, or else what its renders have drawn so far, or white before they have
// drawn anything, and fills in when its tiles arrive.
//
// Input, as Qt delivers it:
// - mouse: a press and release is a touch (and a click on the document, which
//   follows links or clears the selection); a drag selects text;
// - wheel scrolls (page by page while paging); Ctrl+wheel is a pinch;
// - touchpad pinch (native zoom gestures) pinches;
// - touch: one finger pans, two pinch, a tap clicks.
// The document view acts on input only while it accepts user interaction;
// the recognisers always see it, and their delegate decides.

#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QPointF>
#include <QWidget>

#include "pagewell/pgw_pdf_view.h"
#include "pagewell/render_pool.h"

class QScrollBar;

namespace pagewell::qt {

class PdfViewWidget : public QWidget {
 public:
  explicit PdfViewWidget(QWidget* parent);
  ~PdfViewWidget() override;

  // Frames painted so far, the pages (counted from 0) of the last frame that
  // still lacked a tile at their exact scale, and those that showed only white.
  int framesPainted() const { return framesPainted_; }
  int pagesWaitingLastFrame() const { return static_cast<int>(pagesWaiting_.size()); }
  int pagesBlankLastFrame() const { return static_cast<int>(pagesBlank_.size()); }
  bool pageWaitingLastFrame(int page) const { return pagesWaiting_.count(page) > 0; }
  bool pageBlankLastFrame(int page) const { return pagesBlank_.count(page) > 0; }

 protected:
  // Subclasses attach their component once it exists, and detach it before it goes.
  void attach(PGWPdfView& view);
  void detach();

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  PdfView& pdfView() { return view_->pdfView(); }
  bool interactive() { return pdfView().settings.userInteractionEnabled; }
  bool scrollable() { return interactive() && pdfView().scrollView().scrollEnabled; }
  void paintPage(QPainter& painter, int page, int scaleKey, std::vector<TileJob>& jobs);
  void paintSelection(QPainter& painter);
  void prefetchNeighbours(int scaleKey, std::vector<TileJob>& jobs);
  void syncScrollBars();
  void pinchStep(double factor, QPointF at);
  void scrollByWheel(QPointF delta);
  bool touch(QEvent* event);
  bool nativeGesture(QEvent* event);

  PGWPdfView* view_ = nullptr;
  std::shared_ptr<RenderPool> pool_;
  RenderPool::Client client_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  QScrollBar* horizontalBar_;
  QScrollBar* verticalBar_;
  int framesPainted_ = 0;
  std::set<int> pagesWaiting_;
  std::set<int> pagesBlank_;

  std::optional<QPointF> pressedAt_;
  bool dragging_ = false;
  double pagingDistance_ = 0;
  double pinchScale_ = 1;
  std::map<int, QPointF> touches_;
  bool touchPanned_ = false;
};

}  // namespace pagewell::qt
