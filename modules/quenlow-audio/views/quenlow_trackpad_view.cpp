/*
 * Turns pinch and scroll steps into "onZoom" and "onScroll" events whose positions and distances
 * are fractions of the view width.
 */
#include "modules/quenlow-audio/views/quenlow_trackpad_view.h"

#include <algorithm>

void QuenlowTrackpadView::handlePinch(GesturePhase phase, double scale, double x, double width) const {
  // The negated test also rejects a NaN width, which std::clamp would pass through as a NaN fx.
  if (phase != GesturePhase::Changed || !(width > 0)) return;
  // For example, x 150 in width 300 gives 0.5, and a centre outside the view clamps to 0 or 1.
  const double fx = std::clamp(x / width, 0.0, 1.0);
  eventSender("onZoom")({{"scale", scale}, {"fx", fx}});
}

void QuenlowTrackpadView::handleScroll(int touches, GesturePhase phase, double translationX, double width) const {
  if (!shouldBeginScroll(touches) || phase != GesturePhase::Changed || !(width > 0)) return;
  // A purely vertical step (a plain wheel turn) moves nothing sideways.
  if (translationX == 0) return;
  // For example, 30 across width 300 sends dx 0.1.
  eventSender("onScroll")({{"dx", translationX / width}});
}
