#include "pagewell/pgw_pdf_page_view.h"

#include <cmath>
#include <numbers>

#include "pagewell/pdf_manager.h"

namespace pagewell {
namespace {

double screenScale = 1;

// A layer never needs more pixels than the largest screens show at once (a
// 4K screen's); a larger frame is drawn at a lower resolution and shown
// scaled up, instead of holding gigabytes (40000 × 40000 points would take
// 6.4 GB at one pixel per point).
constexpr double largestBackingPixels = 3840.0 * 2160.0;

double backingScale(const Rect& frame) {
  const double scale = mainScreenScale();
  const double area = frame.width * frame.height;
  if (!(area * scale * scale > largestBackingPixels)) return scale;
  return std::sqrt(largestBackingPixels / area);
}

}  // namespace

double mainScreenScale() { return screenScale; }

void setMainScreenScale(double scale) {
  if (std::isfinite(scale) && scale > 0) screenScale = scale;
}

void CAPdfLayer::setNeedsDisplay() {
  ++displayRequests_;
  if (displayHandler_) displayHandler_();
}

void CAPdfLayer::drawInContext(PdfDrawingContext& context) const {
  if (!parentView || parentView->fileNo() < 0) return;
  const double width = parentView->frame().width;
  const double height = parentView->frame().height;
  const std::shared_ptr<PdfFile> file = PdfManager::getPdf(static_cast<uint64_t>(parentView->fileNo()));
  if (!file) return;
  const std::optional<PdfPageInfo> page = file->page(parentView->page());
  if (!page || !(width > 0 && height > 0)) return;
  const bool turned = page->rotation == 90 || page->rotation == 270;
  const double shownWidth = turned ? page->mediaBox.height : page->mediaBox.width;
  const double shownHeight = turned ? page->mediaBox.width : page->mediaBox.height;
  if (!(shownWidth > 0 && shownHeight > 0)) return;

  context.fillRect({0, 0, width, height}, Qt::white);
  // The page's user space runs y up from the bottom left.
  context.scaleCTM(1, -1);
  context.translateCTM(0, -height);
  const double s = width / height < shownWidth / shownHeight ? width / shownWidth : height / shownHeight;
  context.scaleCTM(s, s);
  // Centred in the view whatever the rotation: the page's shown box in the middle.
  context.translateCTM((width / s - shownWidth) / 2, (height / s - shownHeight) / 2);
  // Turned as the page asks; each case brings the turned page back onto the shown box.
  switch (page->rotation) {
    case 90:
      context.rotateCTM(-std::numbers::pi / 2);
      context.translateCTM(-shownHeight, 0);
      break;
    case 180:
      context.rotateCTM(std::numbers::pi);
      context.translateCTM(-shownWidth, -shownHeight);
      break;
    case 270:
      context.rotateCTM(-270 * std::numbers::pi / 180);
      context.translateCTM(0, -shownWidth);
      break;
    default:
      break;
  }
  context.drawPDFPage(*file, parentView->page());
}

void PGWPdfPageView::didSetProps(const std::vector<std::string>&) { layer_.setNeedsDisplay(); }

void PGWPdfPageView::setLegacyFrame(const Rect& frame) {
  frame_ = frame;
  layer_.opaqueWhiteBackground = true;
  layer_.contentsScale = backingScale(frame);
  layer_.parentView = this;
  layer_.setNeedsDisplay();
}

}  // namespace pagewell
