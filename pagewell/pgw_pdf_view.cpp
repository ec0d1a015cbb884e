#include "pagewell/pgw_pdf_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pagewell {
namespace {

// A text prop of the record: a non-empty text counts as changed at every
// update, even an equal one; an empty text clears a stored one.
void compareText(const std::string& next, std::optional<std::string>& field, const char* name,
                 std::vector<std::string>& changed) {
  if (!next.empty()) {
    field = next;
  } else if (field) {
    field.reset();
  } else {
    return;
  }
  changed.emplace_back(name);
}

// A scale prop: the record's double against the stored float widened, so a
// value that single precision cannot hold counts as changed at every update.
void compareScale(double next, float& field, const char* name, std::vector<std::string>& changed) {
  if (next == static_cast<double>(field)) return;
  field = static_cast<float>(next);
  changed.emplace_back(name);
}

template <class T>
void compareValue(T next, T& field, const char* name, std::vector<std::string>& changed) {
  if (next == field) return;
  field = next;
  changed.emplace_back(name);
}

int32_t saturatedInt32(double number) {
  constexpr double low = std::numeric_limits<int32_t>::min();
  constexpr double high = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(std::trunc(number), low, high));
}

}  // namespace

PGWPdfView::PGWPdfView(const Rect& frame, platform::DispatchQueue& mainQueue, Bridge* bridge)
    : ComponentView(frame), mainQueue_(mainQueue), bridge_(bridge), gestures_(std::make_unique<GestureSurface>(mainQueue)) {
  initCommonProps();
}

std::unique_ptr<PGWPdfView> PGWPdfView::makeComponent(const Rect& frame, platform::DispatchQueue& mainQueue) {
  return std::unique_ptr<PGWPdfView>(new PGWPdfView(frame, mainQueue));
}

std::unique_ptr<PGWPdfView> PGWPdfView::makeLegacy(Bridge* bridge, platform::DispatchQueue& mainQueue) {
  return std::unique_ptr<PGWPdfView>(new PGWPdfView({}, mainQueue, bridge));
}

PGWPdfView::~PGWPdfView() {
  unbindTap();
  if (pdfView_) pdfView_->removeFromParent();
}

void PGWPdfView::initCommonProps() {
  page_ = 1;
  scale_ = 1;
  minScale_ = 1;
  maxScale_ = 3;
  horizontal_ = false;
  showsHorizontalScrollIndicator_ = true;
  showsVerticalScrollIndicator_ = true;
  scrollEnabled_ = true;
  enablePaging_ = false;
  enableRTL_ = false;
  enableAnnotationRendering_ = true;
  enableDoubleTapZoom_ = true;
  fitPolicy_ = 2;
  spacing_ = 10;
  singlePage_ = false;
  enableTextSelection_ = true;

  pdfView_ = std::make_unique<PdfView>();
  pdfView_->setFrame({0, 0, 500, 500});
  pdfView_->settings.mode = DisplayMode::SinglePageContinuous;
  pdfView_->settings.displaysPageBreaks = true;
  pdfView_->settings.clearBackground = true;
  // Double taps belong to the component's own zoom, not to the document view.
  pdfView_->settings.twoTapGesturesEnabled = false;
  pdfView_->setAutoScales(true);
  selectedText_.reset();
  currentPDFSelection_.reset();
  fixScaleFactor_ = -1;
  initialed_ = false;
  changedProps_.reset();
  addChild(*pdfView_);
  observePdfView();
  pdfView_->setDelegate(this);
  bindTap();
}

void PGWPdfView::prepareForRecycle() {
  ComponentView::prepareForRecycle();
  pdfView_->removeFromParent();
  pdfDocument_.reset();
  // The old document view takes its notification centre, and with it every observer, along.
  pdfView_.reset();
  unbindTap();
  initCommonProps();
}

void PGWPdfView::updateProps(const PGWPdfViewProps& next, const PGWPdfViewProps&) {
  std::vector<std::string> changed;
  compareText(next.path, path_, "path", changed);
  compareValue(next.page, page_, "page", changed);
  compareScale(next.scale, scale_, "scale", changed);
  compareScale(next.minScale, minScale_, "minScale", changed);
  compareScale(next.maxScale, maxScale_, "maxScale", changed);
  compareValue(next.horizontal, horizontal_, "horizontal", changed);
  compareValue(next.enablePaging, enablePaging_, "enablePaging", changed);
  compareValue(next.enableRTL, enableRTL_, "enableRTL", changed);
  compareValue(next.enableAnnotationRendering, enableAnnotationRendering_, "enableAnnotationRendering", changed);
  compareValue(next.enableDoubleTapZoom, enableDoubleTapZoom_, "enableDoubleTapZoom", changed);
  compareValue(next.fitPolicy, fitPolicy_, "fitPolicy", changed);
  compareValue(next.spacing, spacing_, "spacing", changed);
  compareText(next.password, password_, "password", changed);
  compareValue(next.singlePage, singlePage_, "singlePage", changed);
  compareValue(next.showsHorizontalScrollIndicator, showsHorizontalScrollIndicator_,
               "showsHorizontalScrollIndicator", changed);
  compareValue(next.showsVerticalScrollIndicator, showsVerticalScrollIndicator_, "showsVerticalScrollIndicator",
               changed);
  compareValue(next.scrollEnabled, scrollEnabled_, "scrollEnabled", changed);
  didSetProps(changed);
}

void PGWPdfView::updateLayoutMetrics(const LayoutMetrics& next, const LayoutMetrics& previous) {
  ComponentView::updateLayoutMetrics(next, previous);
  layOut(next.frame);
}

void PGWPdfView::setLegacyFrame(const Rect& frame) {
  setFrame(frame);
  layOut(frame);
}

// The first layout applies the names stored before it, "path" among them;
// every later one re-applies that list without "path".
void PGWPdfView::layOut(const Rect& frame) {
  pdfView_->setFrame({0, 0, frame.width, frame.height});
  std::vector<std::string> names = changedProps_.value_or(std::vector<std::string>{});
  if (initialed_) std::erase(names, "path");
  initialed_ = true;
  didSetProps(names);
}

void PGWPdfView::handleCommand(std::string_view name, const nm::Array& args) {
  if (name != "setNativePage") return;
  // The generated dispatcher would read a missing argument unchecked; a
  // command without a usable page number is dropped instead.
  if (args.empty() || !args[0].isNumber()) return;
  const double page = *args[0].getIf<double>();
  if (!std::isfinite(page)) return;
  setNativePage(saturatedInt32(page));
}

void PGWPdfView::setNativePage(int32_t page) {
  page_ = page;
  didSetProps({"page"});
}

void PGWPdfView::notifyOnChangeWithMessage(const std::string& message) const {
  const EventEmitter* emitter = eventEmitter();
  if (!emitter) return;
  emitter->dispatch(changeEvent, {{"message", message}});
}

}  // namespace pagewell
