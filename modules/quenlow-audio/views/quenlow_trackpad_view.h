#pragma once
// The view that turns pinches into "onZoom" {"scale", "fx"} and two-finger or
// wheel scrolling into "onScroll" {"dx"}. The toolkit half feeds it gesture
// steps; every step carries its change since the step before, so nothing
// accumulates here. A view of zero width sends nothing.

#include "modules/framework/view_def.h"

enum class GesturePhase { Began, Changed, Ended, Cancelled };

class QuenlowTrackpadView : public nm::NativeView {
 public:
  static constexpr const char* viewName = "QuenlowTrackpadView";

  // `scale`: the pinch factor since the previous step; `x`: the pinch
  // centre in view coordinates. Only changed steps send.
  void handlePinch(GesturePhase phase, double scale, double x, double width) const;
  // `translationX`: the horizontal scroll since the previous step, in view
  // coordinates, signed as the content follows the fingers. Only changed
  // steps without touches (a trackpad or wheel, not a finger drag) and with
  // a horizontal part send.
  void handleScroll(int touches, GesturePhase phase, double translationX, double width) const;
  // The scroll may begin only while it has no touches.
  static bool shouldBeginScroll(int touches) { return touches == 0; }
};
