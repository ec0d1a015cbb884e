/*
 * Runs the recognisers' state machines: each starts Possible and either fails or, once its
 * delegate agrees, is recognised at once (taps) or begins, changes and ends (long press, pinch).
 * Recognising or beginning makes the surface fail competitors still in play, and ending or failing
 * is reported to every other recogniser so one waiting on another can finish. Timeouts go on the
 * surface's queue and are dropped once the recogniser is gone or its timer generation has moved
 * on.
 */
#include "pagewell/gestures.h"

#include <algorithm>
#include <cmath>

namespace pagewell {
namespace {

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Possible, Began and Changed still take part; Ended and Failed are settled.
bool inPlay(GestureState state) {
  return state == GestureState::Possible || state == GestureState::Began || state == GestureState::Changed;
}

}  // namespace

// --- the base -------------------------------------------------------------

void GestureRecognizer::reset() {
  // Bumping the timer generation makes timeouts posted in the previous sequence do nothing.
  state_ = GestureState::Possible;
  cancelTimers();
}

// With no delegate every gesture is allowed.
bool GestureRecognizer::delegateAllows() { return !delegate_ || delegate_->gestureRecognizerShouldBegin(*this); }

// The state is Ended before the surface fails competitors and before the action runs; settled
// comes last, so a tap waiting on this one fails only after this action has fired.
void GestureRecognizer::recognize() {
  if (state_ != GestureState::Possible) return;
  if (!delegateAllows()) {
    fail();
    return;
  }
  state_ = GestureState::Ended;
  cancelTimers();
  if (surface_) surface_->recognized(*this);
  fire();
  if (surface_) surface_->settled(*this);
}

// Nothing is settled here; end() reports the finish later.
void GestureRecognizer::begin() {
  if (state_ != GestureState::Possible) return;
  if (!delegateAllows()) {
    fail();
    return;
  }
  state_ = GestureState::Began;
  if (surface_) surface_->recognized(*this);
  fire();
}

void GestureRecognizer::change() {
  if (state_ != GestureState::Began && state_ != GestureState::Changed) return;
  state_ = GestureState::Changed;
  fire();
}

void GestureRecognizer::end() {
  if (state_ != GestureState::Began && state_ != GestureState::Changed) return;
  state_ = GestureState::Ended;
  fire();
  if (surface_) surface_->settled(*this);
}

// Only an in-play recogniser fails, so a second fail or a fail after Ended does nothing; settled
// lets a recogniser waiting on this one recognise.
void GestureRecognizer::fail() {
  if (!inPlay(state_)) return;
  state_ = GestureState::Failed;
  cancelTimers();
  if (surface_) surface_->settled(*this);
}

// Without a surface no timer is posted. The timeout keeps the generation current at posting, and
// runs only if the recogniser still exists and no cancelTimers or reset came since.
void GestureRecognizer::after(platform::Duration delay, std::function<void()> then) {
  if (!surface_) return;
  surface_->queue_.postAfter(delay, [this, alive = std::weak_ptr<char>(alive_), generation = timerGeneration_,
                                     then = std::move(then)] {
    if (!alive.lock() || generation != timerGeneration_) return;
    then();
  });
}

// --- taps ------------------------------------------------------------------

void TapRecognizer::reset() {
  GestureRecognizer::reset();
  down_.clear();
  mostTouches_ = 0;
  tapsDone_ = 0;
  waiting_ = false;
}

// A waiting recogniser ignores new touches. cancelTimers stops the tapInterval failure from the
// previous tap. The next tap's first finger must land within tapDistance of the last tap: from
// (0,0), a touch at (30,40) is 50 away and fails. A finger beyond the wanted count fails at once.
void TapRecognizer::touchDown(int id, Point at) {
  if (state() != GestureState::Possible || waiting_) return;
  cancelTimers();
  if (tapsDone_ > 0 && down_.empty() && distance(at, lastTap_) > tapDistance) {
    fail();
    return;
  }
  down_[id] = at;
  location_ = at;
  mostTouches_ = std::max(mostTouches_, static_cast<int>(down_.size()));
  if (mostTouches_ > touches_) fail();
}

void TapRecognizer::touchMove(int id, Point at) {
  if (state() != GestureState::Possible || waiting_) return;
  const auto found = down_.find(id);
  // Movement is measured from the touch's own down point: (0,0) to (6,8) is exactly 10 and passes,
  // while (8,8) is about 11.3 and fails.
  if (found != down_.end() && distance(at, found->second) > tapMovement) fail();
}

void TapRecognizer::touchUp(int id, Point at) {
  if (state() != GestureState::Possible || waiting_) return;
  // A touch this recogniser never took, such as one that went down while it was waiting, is
  // ignored.
  if (down_.erase(id) == 0) return;
  location_ = at;
  if (!down_.empty()) return;
  // The tap ends only when all fingers are up, and it must have had exactly the wanted number: a
  // one-finger lift on a two-finger tap fails.
  if (mostTouches_ != touches_) {
    fail();
    return;
  }
  ++tapsDone_;
  lastTap_ = at;
  mostTouches_ = 0;
  if (tapsDone_ < taps_) {
    // If no further tap starts within tapInterval, the multi-tap fails.
    after(tapInterval, [this] { fail(); });
    return;
  }
  // While the required recogniser is still Possible this one waits; if that one has begun or ended
  // this one fails; if it failed, or none is required, this one recognises.
  if (requires_ && requires_->state() == GestureState::Possible) {
    waiting_ = true;
  } else if (requires_ && requires_->state() != GestureState::Failed) {
    fail();
  } else {
    recognize();
  }
}

void TapRecognizer::dependencySettled(GestureRecognizer& other) {
  // Only the required recogniser counts, and only while this one waits.
  if (&other != requires_ || !waiting_) return;
  waiting_ = false;
  if (other.state() == GestureState::Failed) {
    recognize();
  } else {
    fail();
  }
}

// --- long press ------------------------------------------------------------

void LongPressRecognizer::reset() {
  GestureRecognizer::reset();
  down_.clear();
}

void LongPressRecognizer::touchDown(int id, Point at) {
  if (state() != GestureState::Possible) return;
  down_[id] = at;
  location_ = at;
  // A second finger fails the long press.
  if (down_.size() > 1) {
    fail();
    return;
  }
  after(minimum_, [this] {
    // The timer begins the press only while a touch is still down.
    if (!down_.empty()) begin();
  });
}

void LongPressRecognizer::touchMove(int id, Point at) {
  const auto found = down_.find(id);
  if (found == down_.end()) return;
  location_ = at;
  if (state() == GestureState::Possible) {
    // Before the press begins, drifting beyond the allowable movement fails it; afterwards every
    // move reports a change.
    if (distance(at, found->second) > movement_) fail();
  } else {
    change();
  }
}

void LongPressRecognizer::touchUp(int id, Point at) {
  if (down_.erase(id) == 0) return;
  location_ = at;
  // Lifting before the minimum duration fails the press; lifting after it began ends it.
  if (state() == GestureState::Possible) {
    fail();
  } else {
    end();
  }
}

// --- pinch -------------------------------------------------------------------

void PinchRecognizer::reset() {
  GestureRecognizer::reset();
  touches_.clear();
  startDistance_ = 0;
  scale_ = 1;
}

void PinchRecognizer::touchDown(int id, Point at) {
  touches_[id] = at;
  if (touches_.size() != 2) return;
  // The starting distance is taken when the second touch lands; a third touch stops scaling until
  // only two remain.
  startDistance_ = distance(touches_.begin()->second, std::next(touches_.begin())->second);
  scale_ = 1;
}

void PinchRecognizer::touchMove(int id, Point at) {
  const auto found = touches_.find(id);
  if (found == touches_.end()) return;
  found->second = at;
  // The map orders touches by id, so a and b are the two tracked touches. The positive check skips
  // a zero starting distance, which would divide by zero.
  if (touches_.size() != 2 || !(startDistance_ > 0)) return;
  const Point a = touches_.begin()->second;
  const Point b = std::next(touches_.begin())->second;
  const double scale = distance(a, b) / startDistance_;
  location_ = {(a.x + b.x) / 2, (a.y + b.y) / 2};
  if (state() == GestureState::Possible) {
    // Two resting fingers that barely move are no pinch yet.
    if (std::abs(scale - 1) < 0.05) return;
    scale_ = scale;
    begin();
  } else {
    scale_ = scale;
    change();
  }
}

void PinchRecognizer::touchUp(int id, Point) {
  if (touches_.erase(id) == 0) return;
  // Lifting either tracked touch ends the pinch; end() ignores a pinch that never began.
  end();
}

void PinchRecognizer::pinchInput(GestureState phase, double scale, Point centre) {
  location_ = centre;
  switch (phase) {
    case GestureState::Began:
      scale_ = 1;
      begin();
      break;
    case GestureState::Changed:
      scale_ = scale;
      // A Changed phase with no Began begins first, so the action fires for the begin and then for
      // the change.
      if (state() == GestureState::Possible) begin();
      change();
      break;
    case GestureState::Ended:
      end();
      break;
    default:
      break;
  }
}

// --- the surface -------------------------------------------------------------

GestureSurface::~GestureSurface() {
  // Detaching the recognisers stops them from calling back into a destroyed surface, and after()
  // then posts nothing.
  for (GestureRecognizer* r : recognizers_) r->surface_ = nullptr;
}

void GestureSurface::add(GestureRecognizer& recognizer) {
  recognizer.surface_ = this;
  // The order of attachment is the order of delivery and of competition.
  recognizers_.push_back(&recognizer);
}

void GestureSurface::remove(GestureRecognizer& recognizer) {
  // Timeouts already posted do nothing once the recogniser is removed.
  recognizer.cancelTimers();
  recognizer.surface_ = nullptr;
  std::erase(recognizers_, &recognizer);
}

void GestureSurface::touchDown(int id, Point at) {
  // Only at the first touch of a sequence are settled recognisers reset; one still in play, such
  // as a tap between the taps of a multi-tap, keeps its progress.
  if (touchesDown_ == 0) {
    for (GestureRecognizer* r : recognizers_) {
      if (!inPlay(r->state())) r->reset();
    }
  }
  ++touchesDown_;
  for (GestureRecognizer* r : recognizers_) r->touchDown(id, at);
}

void GestureSurface::touchMove(int id, Point at) {
  for (GestureRecognizer* r : recognizers_) r->touchMove(id, at);
}

void GestureSurface::touchUp(int id, Point at) {
  // Clamping keeps a stray lift from pushing the count below zero, which would block the reset at
  // the next touch down.
  touchesDown_ = std::max(0, touchesDown_ - 1);
  for (GestureRecognizer* r : recognizers_) r->touchUp(id, at);
}

void GestureSurface::pinch(GestureState phase, double scale, Point centre) {
  if (phase == GestureState::Began) {
    for (GestureRecognizer* r : recognizers_) {
      // Unlike touch down, a touchpad pinch start also resets recognisers that are Began or
      // Changed.
      if (r->state() != GestureState::Possible) r->reset();
    }
  }
  for (GestureRecognizer* r : recognizers_) r->pinchInput(phase, scale, centre);
}

void GestureSurface::recognized(GestureRecognizer& winner) {
  for (GestureRecognizer* other : recognizers_) {
    if (other == &winner || !inPlay(other->state())) continue;
    const bool together =
        (winner.delegate() && winner.delegate()->shouldRecognizeSimultaneously(winner, *other)) ||
        (other->delegate() && other->delegate()->shouldRecognizeSimultaneously(*other, winner));
    // A competitor fails unless either side's delegate allows both at once; settled ones are not
    // touched.
    if (!together) other->fail();
  }
}

void GestureSurface::settled(GestureRecognizer& recognizer) {
  for (GestureRecognizer* other : recognizers_) {
    // Every other recogniser hears of the finish; a TapRecognizer reacts only when this is the one
    // it requires.
    if (other != &recognizer) other->dependencySettled(recognizer);
  }
}

}  // namespace pagewell
