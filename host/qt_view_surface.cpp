/*
 * Places native views into a Qt content widget. add reparents each view's widget under the
 * content, gives it a pixel geometry, shows and raises it, and records it behind a guarded
 * pointer. setFrame works only on recorded views, and destroy checks the record so a widget Qt
 * already deleted with its parent is not deleted again.
 */
#include "host/qt_view_surface.h"

#include <algorithm>
#include <cmath>

namespace arbelune::host {
namespace {

// Qt's own limit for a widget's size; positions get the same bound.
int saturatedPixels(double points, double low) {
  // Clamps before rounding so lround never sees a value outside int range: 12.5 points with low 0
  // becomes 13, and -5 with low 0 becomes 0.
  return static_cast<int>(std::lround(std::clamp(points, low, double(QWIDGETSIZE_MAX))));
}

}  // namespace

QtViewSurface::QtViewSurface(QWidget& content) : content_(&content) {}

QWidget* QtViewSurface::widgetOf(nm::NativeView& view) { return dynamic_cast<QWidget*>(&view); }

QRect QtViewSurface::pixels(const ViewFrame& frame) {
  constexpr double kFarthest = -double(QWIDGETSIZE_MAX);
  return QRect(saturatedPixels(frame.x, kFarthest), saturatedPixels(frame.y, kFarthest),
               saturatedPixels(frame.width, 0), saturatedPixels(frame.height, 0));
}

void QtViewSurface::add(nm::NativeView& view, const ViewFrame& frame) {
  QWidget* widget = widgetOf(view);
  if (!widget || !content_) return;
  if (widget->parentWidget() != content_) widget->setParent(content_);
  widget->setGeometry(pixels(frame));
  widget->show();
  widget->raise();
  widgets_[&view] = widget;
}

void QtViewSurface::setFrame(nm::NativeView& view, const ViewFrame& frame) {
  const auto it = widgets_.find(&view);
  if (it != widgets_.end() && it->second) it->second->setGeometry(pixels(frame));
}

void QtViewSurface::destroy(std::unique_ptr<nm::NativeView> view) {
  const auto it = widgets_.find(view.get());
  if (it != widgets_.end()) {
    // A null guard means the widget went with the content view as its child, so resetting the
    // unique_ptr would delete it a second time.
    const bool deletedWithWindow = it->second.isNull();
    widgets_.erase(it);
    if (deletedWithWindow) {
      (void)view.release();  // Qt has deleted it already
      return;
    }
  }
  view.reset();
}

bool QtViewSurface::isOpen() const { return content_ && content_->window()->isVisible(); }

}  // namespace arbelune::host
