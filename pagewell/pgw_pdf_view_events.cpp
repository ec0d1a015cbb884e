// The viewer's reactions to its document view (document, page, scale and
// selection changes, links) and to its five gesture recognisers.

#include <chrono>
#include <cmath>

#include "pagewell/change_messages.h"
#include "pagewell/outline_json.h"
#include "pagewell/pgw_pdf_view.h"

namespace pagewell {
namespace {

// These are the limits of the long press that `bindTap` installs only to hold the gesture; its
// handler does nothing.
constexpr auto longPressDuration = std::chrono::milliseconds(300);
constexpr double longPressMovement = 100;

// The zoom animation's duration; the view shows its end state at once.
void animate(std::chrono::milliseconds, const std::function<void()>& changes) { changes(); }

}  // namespace

// Each observer is added with a weak owner taken from `alive_`. `prepareForRecycle` drops the old
// document view together with its centre, and `initCommonProps` then calls this again for the new
// view.
void PGWPdfView::observePdfView() {
  auto& centre = pdfView_->notifications();
  const std::weak_ptr<void> owner = alive_;
  centre.addObserver(PdfView::documentChangedNotification, owner, [this](const auto&) { onDocumentChanged(); });
  centre.addObserver(PdfView::pageChangedNotification, owner, [this](const auto&) { onPageChanged(); });
  centre.addObserver(PdfView::scaleChangedNotification, owner, [this](const auto&) { onScaleChanged(); });
  centre.addObserver(PdfView::selectionChangedNotification, owner, [this](const auto&) { handleSelectionChanged(); });
}

// Called from `initCommonProps`, after `unbindTap` has removed any earlier recognisers. The new
// ones replace the old owners in the member pointers.
void PGWPdfView::bindTap() {
  auto on = [this](void (PGWPdfView::*handler)(GestureRecognizer&)) {
    return [this, handler](GestureRecognizer& r) { (this->*handler)(r); };
  };
  doubleTapRecognizer_ = std::make_unique<TapRecognizer>(2, 1, on(&PGWPdfView::handleDoubleTap));
  singleTapRecognizer_ = std::make_unique<TapRecognizer>(1, 1, on(&PGWPdfView::handleSingleTap));
  // A single tap is reported only after the double tap has failed, so a double tap never also
  // counts as a single tap.
  singleTapRecognizer_->requireToFail(*doubleTapRecognizer_);
  pinchRecognizer_ = std::make_unique<PinchRecognizer>(on(&PGWPdfView::handlePinch));
  // The long press and the document view's own double tap are held so that
  // the document view does not act on them; they do nothing.
  longPressRecognizer_ =
      std::make_unique<LongPressRecognizer>(longPressDuration, longPressMovement, [](GestureRecognizer&) {});
  doubleTapEmptyRecognizer_ = std::make_unique<TapRecognizer>(2, 1, [](GestureRecognizer&) {});
  // Only the three acting recognisers get this view as their delegate, so `singlePage_` gates just
  // them. The two do-nothing ones always run.
  for (GestureRecognizer* r : {static_cast<GestureRecognizer*>(doubleTapRecognizer_.get()),
                               static_cast<GestureRecognizer*>(singleTapRecognizer_.get()),
                               static_cast<GestureRecognizer*>(pinchRecognizer_.get())}) {
    r->setDelegate(this);
  }
  gestures_->add(*doubleTapRecognizer_);
  gestures_->add(*singleTapRecognizer_);
  gestures_->add(*pinchRecognizer_);
  gestures_->add(*longPressRecognizer_);
  gestures_->add(*doubleTapEmptyRecognizer_);
}

// Null recognisers are skipped, so this works no matter which recognisers currently exist.
void PGWPdfView::unbindTap() {
  for (auto* r : {static_cast<GestureRecognizer*>(doubleTapRecognizer_.get()),
                  static_cast<GestureRecognizer*>(singleTapRecognizer_.get()),
                  static_cast<GestureRecognizer*>(pinchRecognizer_.get()),
                  static_cast<GestureRecognizer*>(longPressRecognizer_.get()),
                  static_cast<GestureRecognizer*>(doubleTapEmptyRecognizer_.get())}) {
    if (r) gestures_->remove(*r);
  }
}

// In single-page mode the delegated recognisers neither begin nor share touches with other
// recognisers.
bool PGWPdfView::gestureRecognizerShouldBegin(GestureRecognizer&) { return !singlePage_; }

bool PGWPdfView::shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) { return !singlePage_; }

// `loadDocument` sets `pdfDocument_` before handing the document to the view, so this check passes
// for a fresh load. The row size is read only when there is at least one page; otherwise a zero
// size is sent.
void PGWPdfView::onDocumentChanged() {
  if (!pdfDocument_) return;
  const int count = pdfDocument_->pageCount();
  const Size row = count > 0 ? pdfView_->rowSize(count - 1) : Size{};
  notifyOnChangeWithMessage(messages::loadComplete(count, row.width, row.height, getTableContents()));
}

// Requires `pdfDocument_`; its only caller checks for it first.
std::string PGWPdfView::getTableContents() const { return outlineJson(pdfDocument_->outlineRoot()); }

void PGWPdfView::onPageChanged() {
  if (!pdfDocument_) return;
  const std::optional<int> current = pdfView_->currentPage();
  if (!current) return;
  // Page numbers are sent counted from 1: a current index of 0 is reported as page 1.
  notifyOnChangeWithMessage(messages::pageChanged(*current + 1, pdfDocument_->pageCount()));
}

// Compared as it is stored, in single precision: a ratio that a float cannot
// hold would otherwise count as a change at every report of one gesture (the
// document view's notification, then each step of the recogniser).
void PGWPdfView::onScaleChanged() {
  // `!(x > 0)` also rejects NaN and the initial -1, so nothing is reported before the first fit or
  // before the first layout.
  if (!initialed_ || !(fixScaleFactor_ > 0)) return;
  // Example: with a fit of 0.5 and a view scale factor of 0.75, the ratio is 1.5, so `scale_`
  // becomes 1.5 and one message is sent.
  const double ratio = pdfView_->scaleFactor() / static_cast<double>(fixScaleFactor_);
  const float stored = static_cast<float>(ratio);
  if (stored == scale_) return;
  scale_ = stored;
  notifyOnChangeWithMessage(messages::scaleChanged(scale_));
}

void PGWPdfView::handleSelectionChanged() {
  // With selection turned off, nothing is stored or sent. A selection with empty text counts as
  // cleared.
  if (!enableTextSelection_) return;
  currentPDFSelection_ = pdfView_->currentSelection();
  if (currentPDFSelection_ && !currentPDFSelection_->text.empty()) {
    selectedText_ = currentPDFSelection_->text;
    notifyOnChangeWithMessage(messages::textSelected(*selectedText_));
  } else {
    selectedText_.reset();
    notifyOnChangeWithMessage(messages::textSelectionCleared());
  }
}

void PGWPdfView::willClickOnLink(const std::string& url) { notifyOnChangeWithMessage(messages::linkPressed(url)); }

// Clearing the selection is posted, so it runs after this event has been handled.
void PGWPdfView::handleDoubleTap(GestureRecognizer& recognizer) {
  const std::weak_ptr<char> alive = alive_;
  mainQueue_.post([this, alive] {
    if (alive.lock()) pdfView_->clearSelection();
  });
  // Without a fit there is no scale to zoom between.
  if (!enableDoubleTapZoom_ || !(fixScaleFactor_ > 0) || !std::isfinite(fixScaleFactor_)) return;
  const float min = static_cast<float>(pdfView_->minScaleFactor()) / fixScaleFactor_;
  const float max = static_cast<float>(pdfView_->maxScaleFactor()) / fixScaleFactor_;
  const float mid = (max - min) * 0.5f + min;
  // The zoom cycles through the fit-relative bounds. Example: with bounds 1 and 3, mid is 2, so 1
  // goes to 2, 2.5 goes to 3, and 3 goes back to 1.
  const float next = scale_ < mid ? mid : scale_ < max ? max : min;

  const Point tap = recognizer.location();
  // A tap that falls off every page uses the current page instead. With neither, the view does not
  // zoom.
  const std::optional<int> page = pdfView_->pageAt(tap) ? pdfView_->pageAt(tap) : pdfView_->currentPage();
  if (!page) return;
  const Point pagePoint = pdfView_->convertToPage(tap, *page);
  // The page and the page point are computed now, before the view changes. The zoom itself runs
  // later, and only if the view still exists.
  mainQueue_.post([this, alive, next, page = *page, pagePoint] {
    if (!alive.lock()) return;
    animate(std::chrono::milliseconds(300), [&] {
      pdfView_->setScaleFactor(fixScaleFactor_ * next);
      const double width = pdfView_->frame().width;
      const double height = pdfView_->frame().height;
      // After the rescale, the view first scrolls to the tapped point. It then reads where that
      // point now sits and scrolls to the page point half a frame above and to the left of it,
      // which brings the tapped point near the centre.
      pdfView_->goToRect({pagePoint.x, pagePoint.y, width, 1}, page);
      const Point shown = pdfView_->convertFromPage(pagePoint, page);
      const Point corner = pdfView_->convertToPage({shown.x - width / 2, shown.y - height / 2}, page);
      pdfView_->goToRect({corner.x, corner.y, width, 1}, page);
      setNeedsDisplay();
      // The scale factor was set here directly, so the new ratio is reported through the same
      // check that pinching uses.
      onScaleChanged();
    });
  });
}

void PGWPdfView::handleSingleTap(GestureRecognizer& recognizer) {
  const Point at = recognizer.location();
  const std::optional<int> page = pdfView_->pageAt(at);
  if (!page) return;
  // Taps are reported only over a page, with the page counted from 1 and the recogniser's location
  // in the component's coordinates.
  notifyOnChangeWithMessage(messages::pageSingleTap(*page + 1, at.x, at.y));
}

// Every step of a pinch calls this. The single-precision comparison in `onScaleChanged` keeps
// repeated equal ratios from being reported.
void PGWPdfView::handlePinch(GestureRecognizer&) { onScaleChanged(); }

}  // namespace pagewell
