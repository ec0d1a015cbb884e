#pragma once
// Input a person gives a view, made as the toolkit would deliver it: touchpad
// pinch steps, wheel and touchpad scrolling, a drag entering and dropping.
// Answers whether the widget accepted the event.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWidget>

namespace zvtest {

inline bool pinchStep(QWidget& view, Qt::NativeGestureType type, double x, double value = 0) {
  const QPointF at(x, view.height() / 2.0);
  QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, view.mapToGlobal(at), value,
                            QPointF());
  QApplication::sendEvent(&view, &event);
  return event.isAccepted();
}

inline bool wheel(QWidget& view, QPoint pixelDelta, QPoint angleDelta, Qt::ScrollPhase phase,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier, double x = -1) {
  const QPointF at(x < 0 ? view.width() / 2.0 : x, view.height() / 2.0);
  QWheelEvent event(at, view.mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, modifiers, phase, false);
  QApplication::sendEvent(&view, &event);
  return event.isAccepted();
}

// A drag of `mime` entering the view and, when the view takes it, dropped there.
inline bool dragAndDrop(QWidget& view, const QMimeData& mime) {
  const QPoint at(view.width() / 2, view.height() / 2);
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &drop);
  return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

}  // namespace zvtest
