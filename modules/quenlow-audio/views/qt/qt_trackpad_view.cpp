/*
 * Turns Qt touchpad gestures and wheel events into the trackpad view's pinch and scroll calls.
 * Native zoom gestures and Ctrl with the wheel become pinch factors. Other wheel events become
 * horizontal scroll deltas, using the pixel delta when the device gives one, with the scroll phase
 * mapped through phaseOf.
 */
#include "modules/quenlow-audio/views/qt/qt_trackpad_view.h"

#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <cmath>

namespace {

// Qt's angleDelta is in eighths of a degree, and one notch is 120 of them.
constexpr double kEighthsPerNotch = 120;

GesturePhase phaseOf(Qt::ScrollPhase phase) {
  switch (phase) {
    case Qt::ScrollBegin: return GesturePhase::Began;
    case Qt::ScrollEnd: return GesturePhase::Ended;
    // Momentum is reported as Cancelled, so the view stops following once the fingers lift.
    case Qt::ScrollMomentum: return GesturePhase::Cancelled;  // the fingers have lifted
    default: return GesturePhase::Changed;  // an update, or a wheel's notch
  }
}

}  // namespace

QtTrackpadView::QtTrackpadView(QWidget* parent) : QWidget(parent) {}

bool QtTrackpadView::event(QEvent* event) {
  if (event->type() != QEvent::NativeGesture) return QWidget::event(event);
  const auto* gesture = static_cast<QNativeGestureEvent*>(event);
  const double x = gesture->position().x();
  switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture: handlePinch(GesturePhase::Began, 1, x, width()); break;
    // Qt gives each step's change, e.g. a value of 0.05 gives a factor of 1.05.
    case Qt::ZoomNativeGesture: handlePinch(GesturePhase::Changed, 1 + gesture->value(), x, width()); break;
    case Qt::EndNativeGesture: handlePinch(GesturePhase::Ended, 1, x, width()); break;
    default: return QWidget::event(event);
  }
  event->accept();
  return true;
}

void QtTrackpadView::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (event->modifiers() & Qt::ControlModifier) {
    // For example, a y of 240 gives 2 notches and a factor of 1.1², about 1.21. A y of -120 gives
    // 1/1.1.
    const double notches = event->angleDelta().y() / kEighthsPerNotch;
    if (notches != 0) handlePinch(GesturePhase::Changed, std::pow(kZoomPerNotch, notches), event->position().x(), width());
    return;
  }
  // A plain wheel has no pixel delta, so 120 eighths on the x axis become 40 pixels.
  const double dx = event->pixelDelta().isNull() ? event->angleDelta().x() / kEighthsPerNotch * kPixelsPerNotch
                                                 : event->pixelDelta().x();
  handleScroll(0, phaseOf(event->phase()), dx, width());
}
