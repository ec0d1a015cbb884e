#pragma once
// The component system's side of a native component: the base every
// component view derives from, the emitter its events leave through, and the
// layout metrics it is given. All of it runs on the main thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "modules/framework/value.h"
#include "pagewell/geometry.h"
#include "pagewell/view_node.h"

namespace pagewell {

class EventEmitter {
 public:
  using Sink = std::function<void(const std::string& event, const nm::Object& body)>;
  explicit EventEmitter(Sink sink) : sink_(std::move(sink)) {}
  void dispatch(const std::string& event, const nm::Object& body) const { sink_(event, body); }

 private:
  Sink sink_;
};

struct LayoutMetrics {
  Rect frame;
  friend bool operator==(const LayoutMetrics&, const LayoutMetrics&) = default;
};

class ComponentView : public ViewNode {
 public:
  explicit ComponentView(const Rect& frame) { setFrame(frame); }

  virtual void updateLayoutMetrics(const LayoutMetrics& next, const LayoutMetrics& previous);
  // Commands the component does not know are ignored.
  virtual void handleCommand(std::string_view name, const nm::Array& args);
  virtual bool shouldBeRecycled() const { return true; }
  virtual void prepareForRecycle() {}

  // The component system gives the emitter after creation; a view without one sends nothing.
  void setEventEmitter(std::shared_ptr<const EventEmitter> emitter) { emitter_ = std::move(emitter); }
  const EventEmitter* eventEmitter() const { return emitter_.get(); }

 private:
  std::shared_ptr<const EventEmitter> emitter_;
};

}  // namespace pagewell
