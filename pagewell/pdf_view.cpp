#include "pagewell/pdf_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pagewell {

PdfView::PdfView() {
  addChild(scrollView_);
  scrollView_.addChild(documentView_);
}

PdfView::~PdfView() {
  documentView_.removeFromParent();
  scrollView_.removeFromParent();
}

void PdfView::setDocument(std::shared_ptr<PdfDocument> document) {
  document_ = std::move(document);
  const bool hasPages = document_ && document_->pageCount() > 0;
  currentPage_ = hasPages ? std::optional<int>(0) : std::nullopt;
  scrollView_.contentOffset = {};
  layoutDocumentView();
  // A new document is a new page even when the index stays the same.
  notifications_.post(documentChangedNotification);
  notifications_.post(pageChangedNotification);
}

void PdfView::setScaleFactor(double factor) {
  if (!std::isfinite(factor) || factor <= 0) return;
  const double clamped = std::max(std::min(factor, maxScaleFactor_), minScaleFactor_);
  if (!(clamped > 0)) return;
  autoScales_ = false;
  if (clamped == scaleFactor_) return;
  scaleFactor_ = clamped;
  notifications_.post(scaleChangedNotification);
}

void PdfView::setMinScaleFactor(double factor) {
  if (std::isfinite(factor)) minScaleFactor_ = factor;
}

void PdfView::setMaxScaleFactor(double factor) {
  if (std::isfinite(factor)) maxScaleFactor_ = factor;
}

void PdfView::makeCurrent(std::optional<int> page) {
  if (page == currentPage_) return;
  currentPage_ = page;
  notifications_.post(pageChangedNotification);
}

void PdfView::goToFirstPage() {
  if (!document_ || document_->pageCount() == 0) return;
  makeCurrent(0);
  const Rect first = pageRect(0);
  scrollView_.contentOffset = {first.x, first.y};
}

void PdfView::goTo(const PdfDestination& destination) {
  if (!document_ || destination.page < 0 || destination.page >= document_->pageCount()) return;
  makeCurrent(destination.page);
  const Rect page = pageRect(destination.page);
  const double shownHeight = document_->displayedSize(destination.page).height;
  scrollView_.contentOffset = {page.x + destination.point.x * scaleFactor_,
                               page.y + (shownHeight - destination.point.y) * scaleFactor_};
}

void PdfView::layoutDocumentView() {
  ++layoutPasses_;
  const int count = document_ ? document_->pageCount() : 0;
  Size content;
  for (int i = 0; i < count; ++i) {
    const Size row = rowSize(i);
    if (settings.direction == DisplayDirection::Horizontal) {
      content.width += row.width;
      content.height = std::max(content.height, row.height);
    } else {
      content.width = std::max(content.width, row.width);
      content.height += row.height;
    }
  }
  documentView_.setFrame({0, 0, content.width, content.height});
}

Size PdfView::rowSize(int page) const {
  if (!document_) return {};
  const Size shown = document_->displayedSize(page);
  const EdgeInsets& m = settings.pageBreakMargins;
  return {shown.width * scaleFactor_ + m.left + m.right, shown.height * scaleFactor_ + m.top + m.bottom};
}

Rect PdfView::pageRect(int page) const {
  if (!document_ || page < 0 || page >= document_->pageCount()) return {};
  const bool horizontal = settings.direction == DisplayDirection::Horizontal;
  const bool reversed = horizontal && settings.displaysRTL;
  double along = 0;
  const int count = document_->pageCount();
  for (int i = 0; i < count; ++i) {
    const int before = reversed ? count - 1 - i : i;
    if (before == page) break;
    along += horizontal ? rowSize(before).width : rowSize(before).height;
  }
  const EdgeInsets& m = settings.pageBreakMargins;
  const Size shown = document_->displayedSize(page);
  const double x = (horizontal ? along : 0) + m.left;
  const double y = (horizontal ? 0 : along) + m.top;
  return {x, y, shown.width * scaleFactor_, shown.height * scaleFactor_};
}

}  // namespace pagewell
