// The ordered apply of changed props. Each step runs when the names hold one
// of its props; "path" reloads the document and runs every step after it.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "pagewell/change_messages.h"
#include "pagewell/local_path.h"
#include "pagewell/percent_decoding.h"
#include "pagewell/pgw_pdf_view.h"

namespace pagewell {
namespace {

bool namesAny(const std::vector<std::string>& names, std::initializer_list<std::string_view> wanted) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return std::find(wanted.begin(), wanted.end(), name) != wanted.end();
  });
}

bool quarterTurned(int degrees) { return degrees == 90 || degrees == 270; }

// How deep the scroll-indicator walk looks below the component view.
constexpr int deepestIndicatorLevel = 10;

void setIndicators(ViewNode& node, int depth, bool horizontal, bool vertical) {
  if (ScrollView* scroll = node.asScrollView()) {
    scroll->showsHorizontalScrollIndicator = horizontal;
    scroll->showsVerticalScrollIndicator = vertical;
  }
  if (depth == deepestIndicatorLevel) return;
  for (ViewNode* child : node.children()) setIndicators(*child, depth + 1, horizontal, vertical);
}

ScrollView* firstScrollChild(ViewNode& node) {
  for (ViewNode* child : node.children()) {
    if (ScrollView* scroll = child->asScrollView()) return scroll;
  }
  return nullptr;
}

}  // namespace

void PGWPdfView::didSetProps(const std::vector<std::string>& changed) {
  if (!initialed_) {
    changedProps_ = changed;
    return;
  }
  if (namesAny(changed, {"path"}) && !loadDocument()) return;
  if (pdfDocument_) {
    const bool reload = namesAny(changed, {"path"});
    auto wants = [&](std::initializer_list<std::string_view> names) { return reload || namesAny(changed, names); };
    if (wants({"spacing"})) applySpacing();
    if (wants({"enableRTL"})) pdfView_->settings.displaysRTL = enableRTL_;
    if (wants({"enableAnnotationRendering"})) applyAnnotations();
    if (wants({"fitPolicy", "minScale", "maxScale"})) applyFit();
    if (wants({"scale"})) applyScale();
    if (wants({"horizontal"})) applyDirection();
    if (wants({"enablePaging"})) applyPaging();
    if (wants({"singlePage"})) applySinglePage();
    if (wants({"showsHorizontalScrollIndicator", "showsVerticalScrollIndicator"})) applyScrollIndicators();
    if (wants({"scrollEnabled"})) applyScrolling();
    if (wants({"enablePaging", "horizontal", "page"})) applyPage();
  }
  finishApply();
}

// False ends the apply at once: the message has gone out, and the document
// view keeps whatever document it was showing.
bool PGWPdfView::loadDocument() {
  pdfDocument_.reset();
  std::shared_ptr<PdfDocument> document = openFromPath();
  if (!document) {
    notifyOnChangeWithMessage(messages::loadFailed(path_.value_or("")));
    return false;
  }
  if (document->isLocked() && !(password_ && document->unlock(*password_))) {
    notifyOnChangeWithMessage(messages::passwordRequired());
    return false;
  }
  pdfDocument_ = document;
  pdfView_->setDocument(document);
  return true;
}

std::shared_ptr<PdfDocument> PGWPdfView::openFromPath() {
  if (!path_) return nullptr;
  if (path_->starts_with("blob:")) {
    Bridge* bridge = Bridge::current();
    auto* blobs = bridge ? dynamic_cast<BlobModule*>(bridge->module(BlobModule::moduleName)) : nullptr;
    if (!blobs) return nullptr;
    const auto bytes = blobs->resolve(*path_);
    return bytes ? PdfDocument::openData(*bytes) : nullptr;
  }
  if (auto decoded = decodePercentEscapes(*path_)) path_ = std::move(*decoded);
  // Only local files: an address of another machine is never fetched.
  if (namesNetworkAddress(*path_)) return nullptr;
  return PdfDocument::openFile(*path_);
}

void PGWPdfView::applySpacing() {
  const double gap = spacing_;
  pdfView_->settings.pageBreakMargins = {0, horizontal_ ? gap : 0, horizontal_ ? 0 : gap, 0};
  pdfView_->settings.pageShadowsEnabled = spacing_ != 0;
}

// Only ever hides: annotations hidden once stay hidden until another document.
void PGWPdfView::applyAnnotations() {
  if (enableAnnotationRendering_) return;
  if (const auto& shown = pdfView_->document()) shown->hideAllAnnotations();
}

void PGWPdfView::applyFit() {
  const int pages = pdfDocument_->pageCount();
  if (pages == 0) return;
  const int reference = pdfView_->currentPage().value_or(pages - 1);
  const Size crop = pdfDocument_->cropBoxSize(reference);
  const bool turned = quarterTurned(pdfDocument_->rotation(reference));
  const double pageWidth = turned ? crop.height : crop.width;
  const double pageHeight = turned ? crop.width : crop.height;
  const double viewWidth = frame().width;
  const double viewHeight = frame().height;
  // A zero-sized view or page has no fit; keep the last one rather than
  // spreading infinities and NaNs into every later scale.
  if (!(viewWidth > 0 && viewHeight > 0 && pageWidth > 0 && pageHeight > 0)) return;

  double fix = 0;
  if (fitPolicy_ == 0) {
    fix = viewWidth / pageWidth;
  } else if (fitPolicy_ == 1) {
    fix = viewHeight / pageHeight;
  } else {
    const float viewAspect = static_cast<float>(viewWidth / viewHeight);
    const float pageAspect = static_cast<float>(pageWidth / pageHeight);
    fix = viewAspect > pageAspect ? viewHeight / pageHeight : viewWidth / pageWidth;
  }
  fixScaleFactor_ = static_cast<float>(fix);
  // The bounds first: the document view holds a new scale factor to the
  // bounds it has, and those of the previous fit would keep the pages at
  // their old size after the view shrinks or grows.
  pdfView_->setMinScaleFactor(fixScaleFactor_ * minScale_);
  pdfView_->setMaxScaleFactor(fixScaleFactor_ * maxScale_);
  pdfView_->setScaleFactor(scale_ * fixScaleFactor_);
}

void PGWPdfView::applyScale() {
  pdfView_->setScaleFactor(scale_ * fixScaleFactor_);
  if (pdfView_->scaleFactor() > pdfView_->maxScaleFactor()) pdfView_->setScaleFactor(pdfView_->maxScaleFactor());
  if (pdfView_->scaleFactor() < pdfView_->minScaleFactor()) pdfView_->setScaleFactor(pdfView_->minScaleFactor());
}

void PGWPdfView::applyDirection() {
  const double gap = spacing_;
  pdfView_->settings.direction = horizontal_ ? DisplayDirection::Horizontal : DisplayDirection::Vertical;
  pdfView_->settings.pageBreakMargins = horizontal_ ? EdgeInsets{0, gap, 0, 0} : EdgeInsets{0, 0, gap, 0};
}

void PGWPdfView::applyPaging() {
  if (enablePaging_) {
    pdfView_->settings.pageViewController = PageViewControllerOptions{1, static_cast<double>(spacing_)};
  } else {
    pdfView_->settings.pageViewController.reset();
  }
}

void PGWPdfView::applySinglePage() {
  pdfView_->settings.mode = singlePage_ ? DisplayMode::SinglePage : DisplayMode::SinglePageContinuous;
  pdfView_->settings.userInteractionEnabled = !singlePage_;
}

void PGWPdfView::applyScrollIndicators() {
  setIndicators(*this, 0, showsHorizontalScrollIndicator_, showsVerticalScrollIndicator_);
}

void PGWPdfView::applyScrolling() {
  for (ViewNode* child : pdfView_->children()) {
    if (ScrollView* scroll = child->asScrollView()) scroll->scrollEnabled = scrollEnabled_;
  }
}

void PGWPdfView::applyPage() {
  // Checked before the index is formed: the page number comes from the
  // application, and INT_MIN - 1 would overflow.
  if (page_ < 1 || page_ > pdfDocument_->pageCount()) return;
  const int index = page_ - 1;
  if (page_ == 1) {
    // Runs after this apply has finished, on whatever document view the
    // component has by then.
    mainQueue_.post([this, alive = std::weak_ptr<char>(alive_)] {
      if (!alive.lock()) return;
      pdfView_->goToFirstPage();
      if (ScrollView* scroll = firstScrollChild(*pdfView_)) scroll->contentOffset = startOfContent();
      setNeedsDisplay();
    });
    return;
  }
  const Size crop = pdfDocument_->cropBoxSize(index);
  const double topEdge = quarterTurned(pdfDocument_->rotation(index)) ? crop.width : crop.height;
  pdfView_->goTo({index, {0, topEdge}});
  pdfView_->setScaleFactor(fixScaleFactor_ * scale_);
}

// Where the first page is: the top left of the content, except in a row of
// pages running right to left, which starts at its right end.
Point PGWPdfView::startOfContent() const {
  const PdfDisplaySettings& shown = pdfView_->settings;
  if (shown.direction != DisplayDirection::Horizontal || !shown.displaysRTL) return {0, 0};
  return {std::max(0.0, pdfView_->contentSize().width - pdfView_->frame().width), 0};
}

void PGWPdfView::finishApply() {
  pdfView_->settings.clearBackground = true;
  pdfView_->layoutDocumentView();
  setNeedsDisplay();
}

}  // namespace pagewell
