#pragma once
// Gesture recognisers fed with touches, toolkit-free. A widget turns mouse,
// touch and touchpad events into the calls of GestureSurface; the surface
// hands them to every recogniser attached to it, in the order they were
// attached. Time comes from a queue (timeouts are posted with postAfter), so
// tests drive it with virtual time. Main thread only.
//
// Rules, where a platform leaves them open:
// - a tap is a touch sequence with the recogniser's number of touches that
//   moves at most tapMovement points; the next tap of a multi-tap must start
//   within tapInterval of the last one ending and within tapDistance of it;
// - a recogniser that requires another to fail waits, once recognised, until
//   that one fails (then it fires) or recognises (then it fails);
// - a recogniser consults its delegate just before it would recognise or
//   begin; a "no" fails it. When one recognises or begins, every other one
//   still in play fails unless either delegate allows both at once;
// - a long press begins once its touch has stayed for the minimum duration
//   within the allowable movement; it changes while the touch moves and ends
//   when it lifts;
// - a pinch comes from two touches (scale = distance / starting distance) or
//   from a touchpad's pinch phases.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "pagewell/geometry.h"
#include "platform/dispatch.h"

namespace pagewell {

class GestureRecognizer;

class GestureDelegate {
 public:
  virtual ~GestureDelegate() = default;
  virtual bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) = 0;
  virtual bool shouldRecognizeSimultaneously(GestureRecognizer& recognizer, GestureRecognizer& other) = 0;
};

enum class GestureState { Possible, Began, Changed, Ended, Failed };

class GestureSurface;

class GestureRecognizer {
 public:
  using Action = std::function<void(GestureRecognizer&)>;
  explicit GestureRecognizer(Action action) : action_(std::move(action)) {}
  virtual ~GestureRecognizer() = default;
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  GestureState state() const { return state_; }
  // Where the gesture is, in the surface's coordinates.
  Point location() const { return location_; }
  void setDelegate(GestureDelegate* delegate) { delegate_ = delegate; }
  GestureDelegate* delegate() const { return delegate_; }

 protected:
  friend class GestureSurface;
  virtual void touchDown(int id, Point at) = 0;
  virtual void touchMove(int id, Point at) = 0;
  virtual void touchUp(int id, Point at) = 0;
  virtual void pinchInput(GestureState, double, Point) {}
  // Back to Possible for the next touch sequence.
  virtual void reset();
  // Another recogniser this one waits on has failed or recognised.
  virtual void dependencySettled(GestureRecognizer&) {}

  // Discrete: recognised at once, after the delegate agrees.
  void recognize();
  // Continuous: began, changed, ended.
  void begin();
  void change();
  void end();
  void fail();
  void after(platform::Duration delay, std::function<void()> then);
  void cancelTimers() { ++timerGeneration_; }

  GestureSurface* surface_ = nullptr;
  Point location_;

 private:
  bool delegateAllows();
  void fire() { action_(*this); }

  Action action_;
  // Posted timeouts hold this weakly, so they do nothing once the recogniser is gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  GestureDelegate* delegate_ = nullptr;
  GestureState state_ = GestureState::Possible;
  uint64_t timerGeneration_ = 0;
};

class TapRecognizer : public GestureRecognizer {
 public:
  static constexpr double tapMovement = 10;
  static constexpr double tapDistance = 45;
  static constexpr platform::Duration tapInterval = std::chrono::milliseconds(300);

  TapRecognizer(int taps, int touches, Action action)
      : GestureRecognizer(std::move(action)), taps_(taps), touches_(touches) {}
  // This one fires only once `other` has failed.
  void requireToFail(TapRecognizer& other) { requires_ = &other; }

 protected:
  void touchDown(int id, Point at) override;
  void touchMove(int id, Point at) override;
  void touchUp(int id, Point at) override;
  void reset() override;
  void dependencySettled(GestureRecognizer& other) override;

 private:
  const int taps_;
  const int touches_;
  TapRecognizer* requires_ = nullptr;
  std::map<int, Point> down_;
  int mostTouches_ = 0;
  int tapsDone_ = 0;
  Point lastTap_;
  bool waiting_ = false;  // recognised, waiting for requires_ to fail
};

class LongPressRecognizer : public GestureRecognizer {
 public:
  LongPressRecognizer(platform::Duration minimumPressDuration, double allowableMovement, Action action)
      : GestureRecognizer(std::move(action)), minimum_(minimumPressDuration), movement_(allowableMovement) {}

 protected:
  void touchDown(int id, Point at) override;
  void touchMove(int id, Point at) override;
  void touchUp(int id, Point at) override;
  void reset() override;

 private:
  platform::Duration minimum_;
  double movement_;
  std::map<int, Point> down_;
};

class PinchRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  // The scale since the pinch began.
  double scale() const { return scale_; }

 protected:
  void touchDown(int id, Point at) override;
  void touchMove(int id, Point at) override;
  void touchUp(int id, Point at) override;
  void pinchInput(GestureState phase, double scale, Point centre) override;
  void reset() override;

 private:
  std::map<int, Point> touches_;
  double startDistance_ = 0;
  double scale_ = 1;
};

class GestureSurface {
 public:
  explicit GestureSurface(platform::DispatchQueue& queue) : queue_(queue) {}
  ~GestureSurface();
  GestureSurface(const GestureSurface&) = delete;
  GestureSurface& operator=(const GestureSurface&) = delete;

  void add(GestureRecognizer& recognizer);
  void remove(GestureRecognizer& recognizer);
  const std::vector<GestureRecognizer*>& recognizers() const { return recognizers_; }

  void touchDown(int id, Point at);
  void touchMove(int id, Point at);
  void touchUp(int id, Point at);
  // A touchpad pinch: Began with scale 1, Changed with the scale since it began, Ended.
  void pinch(GestureState phase, double scale, Point centre);

 private:
  friend class GestureRecognizer;
  void recognized(GestureRecognizer& winner);
  void settled(GestureRecognizer& recognizer);

  platform::DispatchQueue& queue_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  std::vector<GestureRecognizer*> recognizers_;
  int touchesDown_ = 0;
};

}  // namespace pagewell
