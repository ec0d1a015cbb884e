/*
 * Paints a document view's pages onto a Qt widget from tiles held by the shared render pool, and
 * turns Qt mouse, wheel, touch and native gesture events into the document view's scrolling,
 * zooming, selecting and clicking, and into touches and pinches on the component's gesture
 * surface. Each paint collects jobs for the missing visible tiles and for whole neighbouring
 * pages, then sends them to the pool in one request. The pool's notification comes back as a
 * queued repaint. The scroll bars are rewritten from the view's content size and offset on each
 * paint, and a user move of a bar scrolls the view.
 */
#include "pagewell/qt/pdf_view_widget.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTouchEvent>
#include <QWheelEvent>

namespace pagewell::qt {
namespace {

// Both scroll bars are this thick, and each stops this far short of the other, so the bottom-right
// square stays empty.
constexpr int barThickness = 10;
// Points scrolled by one wheel notch (120 units), and the scroll that turns a page while paging.
constexpr double pointsPerNotch = 60;
// One wheel notch with Ctrl zooms by this factor.
constexpr double zoomPerNotch = 1.1;
const QColor shadow(0, 0, 0, 60);
const QColor selectionTint(0, 120, 215, 80);
const QColor backdrop(0x52, 0x55, 0x59);

Point point(QPointF p) { return {p.x(), p.y()}; }

QRectF rectOf(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

// Lets the mouse handlers skip mouse events that a touch screen produced, since touch() already
// handles that input.
bool fromTouchScreen(const QMouseEvent* event) {
  const QPointingDevice* device = event->pointingDevice();
  return device && device->type() == QInputDevice::DeviceType::TouchScreen;
}

// Where a tile of `tiles` lands on a page shown at `target`.
QRectF placed(const PageTiles& tiles, const QRect& tile, const QRectF& target) {
  // Scales from the tile grid's pixels to the target; max(1, …) keeps an empty grid from dividing
  // by zero. With a grid 1000 pixels wide shown 500 points wide, sx is 0.5, so a tile at x 512 and
  // 256 wide lands at target.x + 256 and is 128 wide.
  const double sx = target.width() / std::max(1, tiles.pixels().width());
  const double sy = target.height() / std::max(1, tiles.pixels().height());
  return {target.x() + tile.x() * sx, target.y() + tile.y() * sy, tile.width() * sx, tile.height() * sy};
}

}  // namespace

PdfViewWidget::PdfViewWidget(QWidget* parent)
    : QWidget(parent),
      pool_(RenderPool::shared()),
      horizontalBar_(new QScrollBar(Qt::Horizontal, this)),
      verticalBar_(new QScrollBar(Qt::Vertical, this)) {
  setAttribute(Qt::WA_AcceptTouchEvents);
  setMouseTracking(false);
  // Tiles arrive on render threads; the repaint happens on this widget's thread.
  client_ = pool_->connect([this, alive = std::weak_ptr<char>(alive_)] {
    // The queued call runs on the application's thread. alive_ dies with the widget, so a
    // notification that arrives after destruction finds the weak pointer expired and touches
    // nothing.
    QMetaObject::invokeMethod(qApp, [this, alive] {
      if (alive.lock()) update();
    }, Qt::QueuedConnection);
  });
  for (QScrollBar* bar : {horizontalBar_, verticalBar_}) {
    bar->hide();
    connect(bar, &QScrollBar::valueChanged, this, [this](int) {
      // Only user moves of a bar get here, because syncScrollBars blocks this signal while it
      // writes values back.
      if (!view_ || !scrollable()) return;
      pdfView().scrollTo({double(horizontalBar_->value()), double(verticalBar_->value())});
    });
  }
}

PdfViewWidget::~PdfViewWidget() {
  pool_->disconnect(client_);
  detach();
}

void PdfViewWidget::attach(PGWPdfView& view) {
  view_ = &view;
  // A view change that needs a redraw schedules a paint. detach clears this handler, so the view
  // cannot call into a widget that is gone.
  view.setDisplayHandler([this] { update(); });
}

void PdfViewWidget::detach() {
  if (view_) view_->setDisplayHandler(nullptr);
  view_ = nullptr;
}

// --- painting ----------------------------------------------------------------

void PdfViewWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  ++framesPainted_;
  // The per-frame sets are cleared before any early return, so the counters describe this frame
  // even when it drew no pages.
  pagesWaiting_.clear();
  pagesBlank_.clear();
  if (!view_) return;
  PdfView& v = pdfView();
  if (!v.settings.clearBackground) painter.fillRect(rect(), backdrop);
  syncScrollBars();
  if (!v.document()) return;
  // Tiles are keyed by the scale in device pixels: a view scale of 1.5 on a screen with pixel
  // ratio 2 gives the key for 3.
  const int scaleKey = PageTiles::scaleKey(v.scaleFactor() * devicePixelRatioF());
  std::vector<TileJob> jobs;
  // The jobs for visible pages come first and the neighbours' jobs after them, in one request. The
  // selection is painted over the pages.
  for (int page : v.visiblePages()) paintPage(painter, page, scaleKey, jobs);
  paintSelection(painter);
  prefetchNeighbours(scaleKey, jobs);
  pool_->request(client_, std::move(jobs));
}

void PdfViewWidget::paintPage(QPainter& painter, int page, int scaleKey, std::vector<TileJob>& jobs) {
  PdfView& v = pdfView();
  const auto source = v.document()->renderSource();
  const QRectF target = rectOf(v.pageFrame(page));
  if (v.settings.pageShadowsEnabled) painter.fillRect(target.translated(2, 3), shadow);
  painter.fillRect(target, Qt::white);

  const Size shown = v.document()->displayedSize(page);
  const PageTiles tiles(shown, scaleKey);
  const QRectF inView = target.intersected(QRectF(rect()));
  // toPixels turns view points on this page into tile-grid pixels. visible is the on-screen part
  // of the page in those pixels, rounded outward so that partly covered pixels count.
  const double toPixels = tiles.pixels().width() / std::max(1.0, target.width());
  const QRect visible = QRectF((inView.x() - target.x()) * toPixels, (inView.y() - target.y()) * toPixels,
                               inView.width() * toPixels, inView.height() * toPixels)
                            .toAlignedRect();
  const std::vector<QPoint> meeting = tiles.tilesMeeting(visible);
  std::vector<std::pair<QRect, QImage>> ready;
  std::vector<std::pair<QRect, TileKey>> missing;
  for (const QPoint& t : meeting) {
    // The document generation is part of the key, so tiles rendered from an earlier source never
    // match.
    const TileKey key{source->generation, page, scaleKey, t.x(), t.y()};
    const QRect pixels = tiles.tileRect(t.x(), t.y());
    if (auto image = pool_->cache().find(key)) {
      ready.emplace_back(pixels, std::move(*image));
      continue;
    }
    const QRect shownPart = pixels.intersected(visible);
    // A missing tile's job is weighted by its on-screen area in pixels, at least 1. A 256 by 256
    // tile with 100 by 256 of it showing weighs 25600.
    jobs.push_back({source, key, pixels, std::max<int64_t>(1, int64_t(shownPart.width()) * shownPart.height())});
    missing.emplace_back(pixels, key);
  }
  painter.save();
  painter.setClipRect(target);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (ready.size() < meeting.size()) {
    pagesWaiting_.insert(page);
    // A rendering at another scale, whole if blurred, goes before what the renders drew so far.
    const auto standIns = pool_->cache().nearestScale(source->generation, page, scaleKey);
    for (const auto& [key, image] : standIns) {
      const PageTiles other(shown, key.scaleKey);
      painter.drawImage(placed(other, other.tileRect(key.column, key.row), target), image);
    }
    bool partlyDrawn = false;
    // Partial renders are used only when no rendering at another scale exists.
    if (standIns.empty()) {
      for (const auto& [pixels, key] : missing) {
        const auto soFar = pool_->cache().findPartial(key);
        if (!soFar) continue;
        painter.drawImage(placed(tiles, pixels, target), *soFar);
        partlyDrawn = true;
      }
    }
    // A page counts as blank when nothing but its white fill was drawn.
    if (ready.empty() && standIns.empty() && !partlyDrawn) pagesBlank_.insert(page);
  }
  for (const auto& [pixels, image] : ready) painter.drawImage(placed(tiles, pixels, target), image);
  painter.restore();
}

void PdfViewWidget::paintSelection(QPainter& painter) {
  PdfView& v = pdfView();
  const auto& selection = v.currentSelection();
  if (!selection) return;
  for (const PdfSelection::Span& span : selection->spans) {
    const auto& words = v.document()->words(span.page);
    // The bound on words.size() stops a span whose lastWord runs past the page's word list.
    for (int w = span.firstWord; w <= span.lastWord && w < static_cast<int>(words.size()); ++w) {
      const Rect& box = words[w].box;
      // The on-screen top-left comes from (x, y + height) in page space and the bottom-right from
      // (x + width, y), so page space is treated as growing upward.
      const Point topLeft = v.convertFromPage({box.x, box.y + box.height}, span.page);
      const Point bottomRight = v.convertFromPage({box.x + box.width, box.y}, span.page);
      painter.fillRect(QRectF(QPointF(topLeft.x, topLeft.y), QPointF(bottomRight.x, bottomRight.y)), selectionTint);
    }
  }
}

// The pages just before and after the visible ones, whole, after everything in view.
void PdfViewWidget::prefetchNeighbours(int scaleKey, std::vector<TileJob>& jobs) {
  PdfView& v = pdfView();
  const std::vector<int> shown = v.visiblePages();
  if (shown.empty()) return;
  const auto [low, high] = std::minmax_element(shown.begin(), shown.end());
  const auto source = v.document()->renderSource();
  // With pages 3 and 4 in view, pages 5 and 2 are tried. Pages out of range and pages laid out
  // with no width are skipped.
  for (int page : {*high + 1, *low - 1}) {
    if (page < 0 || page >= v.document()->pageCount() || v.pageRect(page).width <= 0) continue;
    const PageTiles tiles(v.document()->displayedSize(page), scaleKey);
    // A neighbour is prefetched only when it fits in one tile. It is sent as tile (0, 0) with no
    // on-screen weight given.
    if (tiles.whole()) {
      jobs.push_back({source, {source->generation, page, scaleKey, 0, 0}, tiles.tileRect(0, 0)});
    }
  }
}

void PdfViewWidget::syncScrollBars() {
  PdfView& v = pdfView();
  const Size content = v.contentSize();
  const Point offset = v.scrollView().contentOffset;
  const ScrollView& scroll = v.scrollView();
  const struct {
    QScrollBar* bar;
    double range;
    bool shown;
    double value;
    int page;
  } bars[] = {
      {horizontalBar_, content.width - width(), scroll.showsHorizontalScrollIndicator, offset.x, width()},
      {verticalBar_, content.height - height(), scroll.showsVerticalScrollIndicator, offset.y, height()},
  };
  for (const auto& b : bars) {
    // Blocking the bar's signals keeps these writes from coming back through valueChanged as a
    // scroll.
    const QSignalBlocker quiet(b.bar);
    // The range is content minus viewport, floored at 0 and rounded up. 1200 points of content in
    // an 800-point-high widget gives 0 to 400, with a page step of 800.
    b.bar->setRange(0, static_cast<int>(std::ceil(std::max(0.0, b.range))));
    b.bar->setPageStep(b.page);
    b.bar->setValue(static_cast<int>(std::lround(b.value)));
    b.bar->setEnabled(scroll.scrollEnabled);
    // A bar shows only when its indicator is on and more than half a point overflows.
    b.bar->setVisible(b.shown && b.range > 0.5);
  }
  horizontalBar_->setGeometry(0, height() - barThickness, width() - barThickness, barThickness);
  verticalBar_->setGeometry(width() - barThickness, 0, barThickness, height() - barThickness);
}

// --- mouse and wheel -------------------------------------------------------------

void PdfViewWidget::mousePressEvent(QMouseEvent* event) {
  // Only the left button of a real mouse counts, and a press becomes gesture touch 0.
  if (!view_ || event->button() != Qt::LeftButton || fromTouchScreen(event)) return;
  pressedAt_ = event->position();
  dragging_ = false;
  view_->gestures().touchDown(0, point(event->position()));
}

// Qt delivers the second press of a double click as this event, so treating it as a press keeps
// each release paired with a press.
void PdfViewWidget::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void PdfViewWidget::mouseMoveEvent(QMouseEvent* event) {
  // pressedAt_ is set only between a left press and its release, so other moves are ignored.
  if (!view_ || !pressedAt_ || fromTouchScreen(event)) return;
  view_->gestures().touchMove(0, point(event->position()));
  // A drag starts once the pointer has moved the platform's drag distance (Manhattan length) from
  // the press. From then on, each move selects from the press point to the pointer.
  if (!dragging_ && (event->position() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
    dragging_ = true;
  }
  if (dragging_ && interactive()) pdfView().dragSelect(point(*pressedAt_), point(event->position()));
}

void PdfViewWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (!view_ || !pressedAt_ || event->button() != Qt::LeftButton || fromTouchScreen(event)) return;
  pressedAt_.reset();
  view_->gestures().touchUp(0, point(event->position()));
  if (!dragging_ && interactive()) pdfView().click(point(event->position()));
}

void PdfViewWidget::wheelEvent(QWheelEvent* event) {
  if (!view_) return;
  event->accept();
  if (event->modifiers() & Qt::ControlModifier) {
    // A notch is 120 units, so 240 units zooms by 1.1 squared, which is 1.21. A delta of 0 does
    // nothing.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0) pinchStep(std::pow(zoomPerNotch, notches), event->position());
    return;
  }
  // Devices that give pixel deltas scroll by those. Otherwise a 120-unit notch scrolls 60 points.
  const QPointF delta = !event->pixelDelta().isNull() ? QPointF(event->pixelDelta())
                                                       : QPointF(event->angleDelta()) * (pointsPerNotch / 120.0);
  scrollByWheel(delta);
}

void PdfViewWidget::scrollByWheel(QPointF delta) {
  if (!scrollable()) return;
  PdfView& v = pdfView();
  const bool horizontal = v.settings.direction == DisplayDirection::Horizontal;
  // A vertical wheel moves along a row of pages laid out side by side.
  if (horizontal && delta.x() == 0) delta = QPointF(delta.y(), 0);
  // While paging, deltas add up until they reach 60 points and then turn one page. A negative
  // total (wheel down or left) goes forward, a positive one goes back, and the total resets.
  if (v.settings.pageViewController) {
    pagingDistance_ += horizontal ? delta.x() : delta.y();
    if (std::abs(pagingDistance_) >= pointsPerNotch) {
      v.pageBy(pagingDistance_ < 0 ? 1 : -1);
      pagingDistance_ = 0;
    }
    return;
  }
  // Wheel deltas are positive toward the start, so the offset moves by their negation.
  v.scrollBy(-delta.x(), -delta.y());
}

// A discrete pinch (one wheel notch): the document view zooms, the recognisers see a whole pinch.
void PdfViewWidget::pinchStep(double factor, QPointF at) {
  GestureSurface& gestures = view_->gestures();
  // The recognisers see a complete Began, Changed, Ended pinch whether or not the view zooms.
  gestures.pinch(GestureState::Began, 1, point(at));
  if (interactive()) pdfView().zoom(factor, point(at));
  gestures.pinch(GestureState::Changed, factor, point(at));
  gestures.pinch(GestureState::Ended, factor, point(at));
}

// --- touch and touchpad ------------------------------------------------------------

bool PdfViewWidget::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      return touch(event);
    case QEvent::NativeGesture:
      return nativeGesture(event);
    default:
      return QWidget::event(event);
  }
}

bool PdfViewWidget::touch(QEvent* event) {
  if (!view_) return false;
  auto* t = static_cast<QTouchEvent*>(event);
  GestureSurface& gestures = view_->gestures();
  // before keeps the touches as they were before this event, for comparison. A new touch sequence
  // resets the pan flag.
  std::map<int, QPointF> before = touches_;
  if (event->type() == QEvent::TouchBegin) touchPanned_ = false;
  std::optional<QPointF> lifted;
  for (const QEventPoint& p : t->points()) {
    const int id = p.id();
    const QPointF at = p.position();
    switch (p.state()) {
      case QEventPoint::Pressed:
        touches_[id] = at;
        gestures.touchDown(id, point(at));
        break;
      case QEventPoint::Updated:
        touches_[id] = at;
        gestures.touchMove(id, point(at));
        break;
      case QEventPoint::Released:
        touches_.erase(id);
        gestures.touchUp(id, point(at));
        lifted = at;
        break;
      default:
        break;
    }
  }
  // A cancelled sequence forgets every touch, so no pan, pinch or tap follows from it.
  if (event->type() == QEvent::TouchCancel) touches_.clear();
  // The document view's own reaction: one finger pans, two pinch, a tap clicks.
  if (touches_.size() == 1 && before.size() == 1 && before.begin()->first == touches_.begin()->first) {
    // moved is this event's change alone. Once one move exceeds the drag distance, the finger
    // pans, and every later move scrolls by its own delta.
    const QPointF moved = touches_.begin()->second - before.begin()->second;
    if (moved.manhattanLength() > 0 && (touchPanned_ || moved.manhattanLength() > QApplication::startDragDistance())) {
      touchPanned_ = true;
      if (scrollable()) pdfView().scrollBy(-moved.x(), -moved.y());
    }
  } else if (touches_.size() == 2 && before.size() == 2) {
    // A pinch marks the sequence as moved, so lifting the fingers does not click.
    touchPanned_ = true;
    // touches_ is ordered by id, so the two lowest ids are paired. Fingers going from 100 to 150
    // points apart zoom by 1.5 about their midpoint.
    const auto a = touches_.begin()->second, b = std::next(touches_.begin())->second;
    const auto a0 = before.begin()->second, b0 = std::next(before.begin())->second;
    const double was = std::hypot(a0.x() - b0.x(), a0.y() - b0.y());
    const double now = std::hypot(a.x() - b.x(), a.y() - b.y());
    if (was > 0 && now > 0 && interactive()) pdfView().zoom(now / was, point((a + b) / 2));
  }
  // A tap clicks where the last finger lifted, only if nothing panned or pinched.
  if (lifted && touches_.empty() && !touchPanned_ && interactive()) pdfView().click(point(*lifted));
  event->accept();
  return true;
}

bool PdfViewWidget::nativeGesture(QEvent* event) {
  if (!view_) return false;
  auto* g = static_cast<QNativeGestureEvent*>(event);
  const Point at = point(g->position());
  GestureSurface& gestures = view_->gestures();
  switch (g->gestureType()) {
    case Qt::BeginNativeGesture:
      // pinchScale_ is the product of the steps since the gesture began, and that product is what
      // the recognisers get.
      pinchScale_ = 1;
      gestures.pinch(GestureState::Began, 1, at);
      break;
    case Qt::ZoomNativeGesture: {
      // Each zoom event's value is a relative step: 0.05 gives the view a factor of 1.05. A step
      // of -1 or less, or NaN, is dropped.
      const double factor = 1 + g->value();
      if (!(factor > 0)) break;
      pinchScale_ *= factor;
      if (interactive()) pdfView().zoom(factor, at);
      gestures.pinch(GestureState::Changed, pinchScale_, at);
      break;
    }
    case Qt::EndNativeGesture:
      gestures.pinch(GestureState::Ended, pinchScale_, at);
      break;
    default:
      // Other native gestures go to Qt's default handling.
      return QWidget::event(event);
  }
  event->accept();
  return true;
}

}  // namespace pagewell::qt
