#pragma once
// The trackpad view as a widget. Pinch: the touchpad's zoom gesture (each
// step's factor is 1 + its value), or Ctrl with the wheel (kZoomPerNotch per
// notch, wheel away from the user zooms in). Scroll: the horizontal part of
// touchpad scrolling (its pixel delta) or of a wheel (kPixelsPerNotch per
// notch); positive when the content moves right, as the desktop's scroll
// direction setting gives it. Momentum after the fingers lift, and touch
// screens (which Qt gives as touches, not as scrolling), send nothing.

#include <QWidget>

#include "modules/quenlow-audio/views/quenlow_trackpad_view.h"

class QtTrackpadView final : public QWidget, public QuenlowTrackpadView {
 public:
  static constexpr double kPixelsPerNotch = 40;  // one notch is 120 eighths of a degree
  static constexpr double kZoomPerNotch = 1.1;

  explicit QtTrackpadView(QWidget* parent);

 protected:
  bool event(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};
