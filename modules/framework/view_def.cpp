/*
 * Implements the runtime side of view definitions: lookups over declared names, per-view event
 * senders and the two-phase prop path. prepareProps converts each recognised key through its
 * PropDef at once. It returns one Apply closure that runs the captured setters in order and then
 * reports the changed names to didSetProps.
 */
#include "modules/framework/view_def.h"

#include <algorithm>

#include "platform/system_log.h"

namespace nm {

void ViewEventSender::operator()(const Object& body) const {
  // A sender with no connected target drops the body.
  if (target_) target_(body);
}

void ViewEventSender::connect(Target target) { target_ = std::move(target); }

NativeView::~NativeView() = default;

void NativeView::didSetProps(const std::vector<std::string>&) {}

const ViewEventSender& NativeView::eventSender(std::string_view event) const {
  for (const auto& [name, sender] : senders_) {
    if (name == event) return sender;
  }
  // A single static sender that is never connected, so sends through it go nowhere. Each lookup of
  // an undeclared name logs.
  static const ViewEventSender unconnected;
  platform::logSystem("view event \"" + std::string(event) + "\" is not declared; dropped");
  return unconnected;
}

ViewEventSender& NativeView::senderToConnect(const std::string& event) {
  for (auto& [name, sender] : senders_) {
    if (name == event) return sender;
  }
  // The first request for a name adds an entry, and later ones return that same sender, so
  // connecting again replaces its target.
  return senders_.emplace_back(event, ViewEventSender()).second;
}

ViewDef::ViewDef(std::string name) : name_(std::move(name)) {}

ViewDef& ViewDef::events(std::vector<std::string> names) {
  events_ = std::move(names);
  return *this;
}

ViewDef& ViewDef::factory(Factory make) {
  make_ = std::move(make);
  return *this;
}

bool ViewDef::declaresEvent(std::string_view event) const {
  return std::find(events_.begin(), events_.end(), event) != events_.end();
}

bool ViewDef::hasProp(std::string_view prop) const {
  return std::any_of(props_.begin(), props_.end(), [prop](const PropDef& p) { return p.name == prop; });
}

bool ViewDef::hasCommand(std::string_view command) const {
  return std::any_of(commands_.begin(), commands_.end(), [command](const CommandDef& c) { return c.name == command; });
}

std::unique_ptr<NativeView> ViewDef::make(void* parentWidget) const {
  return make_ ? make_(parentWidget) : nullptr;
}

ViewDef::Apply ViewDef::prepareProps(const Object& props) const {
  std::vector<Apply> steps;
  std::vector<std::string> changed;
  for (const auto& [key, value] : props) {
    for (const PropDef& prop : props_) {
      if (prop.name != key) continue;
      // convert throws on a value it cannot convert, so one bad prop fails the whole batch before
      // any setter runs.
      steps.push_back(prop.convert(value));
      changed.push_back(key);
    }
  }
  return [steps = std::move(steps), changed = std::move(changed)](NativeView& view) {
    for (const Apply& step : steps) step(view);
    // Props with no recognised key give a closure that does nothing and skips didSetProps.
    if (!changed.empty()) view.didSetProps(changed);
  };
}

bool ViewDef::dispatchCommand(NativeView& view, std::string_view command, const Array& args) const {
  for (const CommandDef& c : commands_) {
    if (c.name != command) continue;
    // Only the first command with a matching name runs.
    c.run(view, args);
    return true;
  }
  return false;
}

}  // namespace nm
