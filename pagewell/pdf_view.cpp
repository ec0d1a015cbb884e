/*
 * Computes the page layout lazily from the document, scale, settings and current page, caching it
 * until one of those changes, and maps points between view, content and page space through it.
 * Navigation and zoom move the scroll view's content offset, clamped to the content, and post
 * notifications; selection joins the words lying between the words nearest two points.
 */
#include "pagewell/pdf_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace pagewell {
namespace {

bool contains(const Rect& r, Point p) { return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height; }

// Zero inside the rect, else the straight distance to its nearest edge or corner: for {0, 0, 10,
// 10} and (13, 14), dx 3 and dy 4 give 5.
double distance(const Rect& r, Point p) {
  const double dx = std::max({r.x - p.x, 0.0, p.x - (r.x + r.width)});
  const double dy = std::max({r.y - p.y, 0.0, p.y - (r.y + r.height)});
  return std::hypot(dx, dy);
}

bool intersects(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Words of one line follow each other; a word whose box lies clearly lower starts another.
bool startsAnotherLine(const PdfWord& word, const PdfWord& next) {
  // For two words 10 tall, box origins 6 apart start another line (6 > 5); 4 apart stay on one.
  return std::abs(next.box.y - word.box.y) > 0.5 * std::max(word.box.height, next.box.height);
}

}  // namespace

PdfView::PdfView() {
  addChild(scrollView_);
  scrollView_.addChild(documentView_);
}

PdfView::~PdfView() {
  documentView_.removeFromParent();
  scrollView_.removeFromParent();
}

void PdfView::setFrame(const Rect& frame) {
  ViewNode::setFrame(frame);
  fitAutomatically();
}

void PdfView::setDocument(std::shared_ptr<PdfDocument> document) {
  document_ = std::move(document);
  const bool hasPages = document_ && document_->pageCount() > 0;
  currentPage_ = hasPages ? std::optional<int>(0) : std::nullopt;
  selection_.reset();
  scrollView_.contentOffset = {};
  fitAutomatically();
  layoutDocumentView();
  // A new document is a new page even when the index stays the same.
  notifications_.post(documentChangedNotification);
  notifications_.post(pageChangedNotification);
}

void PdfView::setAutoScales(bool on) {
  autoScales_ = on;
  fitAutomatically();
}

// Example: vertical, widest displayed page 600 points, frame 800 wide, left and right margins 10:
// room 780, scale 1.3. The fit is not clamped to the minimum or maximum and keeps automatic
// scaling on.
void PdfView::fitAutomatically() {
  if (!autoScales_ || !document_) return;
  const bool horizontal = settings.direction == DisplayDirection::Horizontal;
  double largest = 0;
  for (int i = 0; i < document_->pageCount(); ++i) {
    const Size shown = document_->displayedSize(i);
    largest = std::max(largest, horizontal ? shown.height : shown.width);
  }
  const EdgeInsets& m = settings.pageBreakMargins;
  const double room = horizontal ? frame().height - m.top - m.bottom : frame().width - m.left - m.right;
  const double fit = room / largest;
  // No pages (largest 0), a frame no larger than the margins or an unchanged fit leave the scale
  // as it is and post nothing.
  if (!(largest > 0) || !(fit > 0) || !std::isfinite(fit) || fit == scaleFactor_) return;
  scaleFactor_ = fit;
  setNeedsDisplay();
  notifications_.post(scaleChangedNotification);
}

void PdfView::setScaleFactor(double factor) { applyScale(factor, {frame().width / 2, frame().height / 2}); }

void PdfView::zoom(double factor, Point anchor) { applyScale(scaleFactor_ * factor, anchor); }

void PdfView::applyScale(double factor, Point anchor) {
  if (!std::isfinite(factor) || factor <= 0) return;
  // Clamped from above first, so a minimum above the maximum wins; with bounds 0.1 to 20, a factor
  // of 50 becomes 20.
  const double clamped = std::max(std::min(factor, maxScaleFactor_), minScaleFactor_);
  if (!(clamped > 0)) return;
  // Automatic scaling stops even when the clamped value equals the current one.
  autoScales_ = false;
  if (clamped == scaleFactor_) return;
  // The page point under the anchor is taken before the scale changes; afterwards the same point
  // is placed again at the new scale.
  const std::optional<int> page = nearestPage(anchor);
  const Point held = page ? convertToPage(anchor, *page) : Point{};
  scaleFactor_ = clamped;
  if (page) {
    const Point now = convertFromPage(held, *page);
    const Point offset = scrollView_.contentOffset;
    // The offset moves by how far that point drifted: if the anchor is (100, 100) and the point
    // now lands at (150, 130), the offset grows by (50, 30).
    scrollView_.contentOffset = clampedOffset({offset.x + now.x - anchor.x, offset.y + now.y - anchor.y});
  }
  setNeedsDisplay();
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
  placeTopLeft({first.x, first.y});
}

void PdfView::goTo(const PdfDestination& destination) {
  if (!document_ || destination.page < 0 || destination.page >= document_->pageCount()) return;
  makeCurrent(destination.page);
  const Rect page = pageRect(destination.page);
  const double shownHeight = document_->displayedSize(destination.page).height;
  // Page space runs y up, so the height is measured down from the page's top: on a 792 high page,
  // y 792 at scale 2 lands on the page's top edge.
  placeTopLeft({page.x + destination.point.x * scaleFactor_, page.y + (shownHeight - destination.point.y) * scaleFactor_});
}

void PdfView::goToRect(const Rect& rect, int page) {
  if (!document_ || page < 0 || page >= document_->pageCount()) return;
  // In single-page mode the target must be current first, or it would not be laid out and pageRect
  // would be empty.
  if (settings.mode == DisplayMode::SinglePage) makeCurrent(page);
  const Rect shown = pageRect(page);
  const double shownHeight = document_->displayedSize(page).height;
  // The rect's top edge in page space is y + height; it is flipped into content space as in goTo.
  placeTopLeft({shown.x + rect.x * scaleFactor_, shown.y + (shownHeight - rect.y - rect.height) * scaleFactor_});
  if (settings.mode == DisplayMode::SinglePageContinuous) {
    makeCurrent(nearestPage({frame().width / 2, frame().height / 2}));
  }
}

void PdfView::placeTopLeft(Point contentPoint) {
  scrollView_.contentOffset = clampedOffset(contentPoint);
  setNeedsDisplay();
}

Point PdfView::clampedOffset(Point offset) const {
  const Size content = contentSize();
  // Content 1000 tall in a view 800 tall allows offsets 0 to 200; content smaller than the view
  // allows only 0.
  const double maxX = std::max(0.0, content.width - frame().width);
  const double maxY = std::max(0.0, content.height - frame().height);
  return {std::clamp(offset.x, 0.0, maxX), std::clamp(offset.y, 0.0, maxY)};
}

void PdfView::layoutDocumentView() {
  // The layout itself is computed lazily by layout(); this pass sizes the document view to the
  // content and counts passes.
  ++layoutPasses_;
  const Size content = contentSize();
  documentView_.setFrame({0, 0, content.width, content.height});
  setNeedsDisplay();
}

Size PdfView::rowSize(int page) const {
  if (!document_) return {};
  const Size shown = document_->displayedSize(page);
  const EdgeInsets& m = settings.pageBreakMargins;
  // A 612 × 792 page at scale 2 with margins of 10 all round makes a 1244 × 1604 row.
  return {shown.width * scaleFactor_ + m.left + m.right, shown.height * scaleFactor_ + m.top + m.bottom};
}

const PdfView::Layout& PdfView::layout() const {
  const int count = document_ ? document_->pageCount() : 0;
  const std::optional<int> single = settings.mode == DisplayMode::SinglePage ? currentPage_ : std::nullopt;
  const Size viewport = frame().size();
  // The cached layout is reused while every input it was computed for is unchanged; any change
  // recomputes it on this call.
  if (layout_.document == document_.get() && layout_.pageCount == count && layout_.scale == scaleFactor_ &&
      layout_.viewport == viewport && layout_.settings == settings && layout_.singlePage == single) {
    return layout_;
  }
  // Pages left out of the order keep an empty rect, which the width checks in pageAt, nearestPage
  // and visiblePages skip.
  Layout fresh{document_.get(), count, scaleFactor_, viewport, settings, single, std::vector<Rect>(count), {}};
  const bool horizontal = settings.direction == DisplayDirection::Horizontal;
  std::vector<int> order;
  if (settings.mode == DisplayMode::SinglePage) {
    if (single && *single < count) order.push_back(*single);
  } else {
    for (int i = 0; i < count; ++i) order.push_back(i);
    if (horizontal && settings.displaysRTL) std::reverse(order.begin(), order.end());
  }
  std::vector<Size> rows;
  double across = 0;
  for (int i : order) {
    rows.push_back(rowSize(i));
    across = std::max(across, horizontal ? rows.back().height : rows.back().width);
  }
  const EdgeInsets& m = settings.pageBreakMargins;
  double along = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const Size row = rows[k];
    const Size page{row.width - m.left - m.right, row.height - m.top - m.bottom};
    if (horizontal) {
      fresh.pages[order[k]] = {along + m.left, (across - row.height) / 2 + m.top, page.width, page.height};
      along += row.width;
    } else {
      // Each row is centred across the widest: rows 1244 and 844 wide put the narrower one's page
      // at x 200 plus the left margin.
      fresh.pages[order[k]] = {(across - row.width) / 2 + m.left, along + m.top, page.width, page.height};
      along += row.height;
    }
  }
  fresh.content = horizontal ? Size{along, across} : Size{across, along};
  layout_ = std::move(fresh);
  return layout_;
}

Rect PdfView::pageRect(int page) const {
  const Layout& l = layout();
  if (page < 0 || page >= static_cast<int>(l.pages.size())) return {};
  return l.pages[page];
}

Size PdfView::contentSize() const { return layout().content; }

// A view 1000 wide showing content 800 wide puts the content at x 100; wider content starts at 0.
Point PdfView::contentOrigin() const {
  const Size content = contentSize();
  return {std::max(0.0, (frame().width - content.width) / 2), std::max(0.0, (frame().height - content.height) / 2)};
}

Rect PdfView::pageFrame(int page) const {
  const Rect r = pageRect(page);
  const Point origin = contentOrigin();
  const Point offset = scrollView_.contentOffset;
  return {r.x + origin.x - offset.x, r.y + origin.y - offset.y, r.width, r.height};
}

std::vector<int> PdfView::visiblePages() const {
  const Rect view{0, 0, frame().width, frame().height};
  const Point centre{view.width / 2, view.height / 2};
  std::vector<std::pair<double, int>> shown;
  const int count = static_cast<int>(layout().pages.size());
  for (int i = 0; i < count; ++i) {
    const Rect f = pageFrame(i);
    if (f.width > 0 && f.height > 0 && intersects(f, view)) shown.emplace_back(distance(f, centre), i);
  }
  // Pairs sort by distance to the centre, then by index; every page that covers the centre has
  // distance 0.
  std::sort(shown.begin(), shown.end());
  std::vector<int> pages;
  for (const auto& [_, page] : shown) pages.push_back(page);
  return pages;
}

std::optional<int> PdfView::pageAt(Point viewPoint) const {
  const int count = static_cast<int>(layout().pages.size());
  for (int i = 0; i < count; ++i) {
    const Rect f = pageFrame(i);
    if (f.width > 0 && contains(f, viewPoint)) return i;
  }
  return std::nullopt;
}

std::optional<int> PdfView::nearestPage(Point viewPoint) const {
  std::optional<int> nearest;
  double best = std::numeric_limits<double>::infinity();
  const int count = static_cast<int>(layout().pages.size());
  for (int i = 0; i < count; ++i) {
    const Rect f = pageFrame(i);
    if (!(f.width > 0)) continue;
    const double d = distance(f, viewPoint);
    // Strictly less, so of equally near pages the lower index wins; none when no page is laid out.
    if (d < best) {
      best = d;
      nearest = i;
    }
  }
  return nearest;
}

Point PdfView::convertToPage(Point viewPoint, int page) const {
  if (!document_ || !(scaleFactor_ > 0)) return {};
  const Rect f = pageFrame(page);
  const double shownHeight = document_->displayedSize(page).height;
  // Example: a page frame at (100, 50), scale 2 and displayed height 792 turn view point (300,
  // 250) into page point (100, 692).
  return {(viewPoint.x - f.x) / scaleFactor_, shownHeight - (viewPoint.y - f.y) / scaleFactor_};
}

Point PdfView::convertFromPage(Point pagePoint, int page) const {
  if (!document_) return {};
  const Rect f = pageFrame(page);
  const double shownHeight = document_->displayedSize(page).height;
  return {f.x + pagePoint.x * scaleFactor_, f.y + (shownHeight - pagePoint.y) * scaleFactor_};
}

void PdfView::scrollTo(Point contentOffset) {
  scrollView_.contentOffset = clampedOffset(contentOffset);
  setNeedsDisplay();
  if (settings.mode == DisplayMode::SinglePageContinuous) {
    makeCurrent(nearestPage({frame().width / 2, frame().height / 2}));
  }
}

void PdfView::scrollBy(double dx, double dy) {
  const Point offset = scrollView_.contentOffset;
  scrollTo({offset.x + dx, offset.y + dy});
}

void PdfView::pageBy(int step) {
  if (!document_ || !currentPage_) return;
  // The target is clamped to the document, so stepping back from the first page stays there; the
  // page's top-left corner is brought to the view's top left.
  const int target = std::clamp(*currentPage_ + step, 0, document_->pageCount() - 1);
  goTo({target, {0, document_->displayedSize(target).height}});
}

void PdfView::setCurrentSelection(std::optional<PdfSelection> selection) {
  if (selection == selection_) return;
  selection_ = std::move(selection);
  setNeedsDisplay();
  notifications_.post(selectionChangedNotification);
}

// Returns -1 for a page without words; of equally near words the first wins. Needs a document.
int PdfView::nearestWord(int page, Point pagePoint) const {
  const auto& words = document_->words(page);
  int nearest = -1;
  double best = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < words.size(); ++i) {
    const double d = distance(words[i].box, pagePoint);
    if (d < best) {
      best = d;
      nearest = static_cast<int>(i);
    }
  }
  return nearest;
}

std::optional<PdfSelection> PdfView::selectionBetween(int fromPage, Point from, int toPage, Point to) const {
  if (!document_) return std::nullopt;
  const int count = document_->pageCount();
  if (fromPage < 0 || toPage < 0 || fromPage >= count || toPage >= count) return std::nullopt;
  struct Position {
    int page;
    int word;
  };
  Position start{fromPage, nearestWord(fromPage, from)};
  Position end{toPage, nearestWord(toPage, to)};
  // The ends are ordered by page, then word index, so dragging backwards selects the same words as
  // forwards.
  if (std::tie(end.page, end.word) < std::tie(start.page, start.word)) std::swap(start, end);
  // A page without words selects from the next page's first word, or up to the previous page's last.
  while (start.word < 0 && start.page < end.page) start = {start.page + 1, document_->words(start.page + 1).empty() ? -1 : 0};
  while (end.word < 0 && end.page > start.page) {
    end = {end.page - 1, static_cast<int>(document_->words(end.page - 1).size()) - 1};
  }
  // When every page from one end to the other is wordless the ends stay at -1, and there is no
  // selection.
  if (start.word < 0 || end.word < 0 || std::tie(end.page, end.word) < std::tie(start.page, start.word)) {
    return std::nullopt;
  }
  PdfSelection selection;
  for (int page = start.page; page <= end.page; ++page) {
    const auto& words = document_->words(page);
    if (words.empty()) continue;
    const int first = page == start.page ? start.word : 0;
    const int last = page == end.page ? end.word : static_cast<int>(words.size()) - 1;
    if (!selection.spans.empty()) selection.text += '\n';
    selection.spans.push_back({page, first, last});
    for (int w = first; w <= last; ++w) {
      selection.text += words[w].text;
      if (w == last) break;
      // Words join with a space when the word says one follows, with a newline when the next
      // starts another line, and otherwise directly: "Hello" with a space after and "world" give
      // "Hello world".
      if (words[w].spaceAfter) {
        selection.text += ' ';
      } else if (startsAnotherLine(words[w], words[w + 1])) {
        selection.text += '\n';
      }
    }
  }
  return selection;
}

std::optional<PdfLink> PdfView::linkAt(Point viewPoint) const {
  const std::optional<int> page = pageAt(viewPoint);
  if (!page) return std::nullopt;
  const Point point = convertToPage(viewPoint, *page);
  for (const PdfLink& link : document_->links(*page)) {
    // Link areas are in page space; the first link in the page's list that holds the point is
    // taken.
    if (contains(link.area, point)) return link;
  }
  return std::nullopt;
}

void PdfView::click(Point viewPoint) {
  const std::optional<PdfLink> link = linkAt(viewPoint);
  if (!link) {
    clearSelection();
    return;
  }
  // A web address goes only to the delegate, and nowhere when none is set; a link with neither an
  // address nor a destination does nothing and leaves the selection.
  if (!link->url.empty()) {
    if (delegate_) delegate_->willClickOnLink(link->url);
  } else if (link->destination) {
    goTo(*link->destination);
  }
}

void PdfView::dragSelect(Point from, Point to) {
  // Nearest pages rather than pages under the points, so a drag that starts or ends in a margin
  // still selects.
  const std::optional<int> fromPage = nearestPage(from);
  const std::optional<int> toPage = nearestPage(to);
  if (!fromPage || !toPage) return;
  setCurrentSelection(selectionBetween(*fromPage, convertToPage(from, *fromPage), *toPage, convertToPage(to, *toPage)));
}

}  // namespace pagewell
