#pragma once
// Native views as a module declares them: a name, the events a view can send,
// typed prop setters, commands and a factory. Props are converted on the
// JavaScript thread (prepareProps) and applied on the main thread (the step it
// returns); keys without a setter (handlers, the frame) stay with the host.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/framework/conversion.h"
#include "modules/framework/value.h"

namespace nm {

// Sends one declared view event; main thread. Dropped until the host connects it.
class ViewEventSender {
 public:
  using Target = std::function<void(const Object& body)>;
  void operator()(const Object& body) const;
  void connect(Target target);

 private:
  Target target_;
};

class NativeView {
 public:
  virtual ~NativeView();
  // After a batch of props has been applied; `changed` lists their names.
  virtual void didSetProps(const std::vector<std::string>& changed);
  // The sender for a declared event; an undeclared name gives a sender that drops and logs.
  const ViewEventSender& eventSender(std::string_view event) const;
  // Host side: the sender the host connects for one declared event.
  ViewEventSender& senderToConnect(const std::string& event);

 private:
  std::vector<std::pair<std::string, ViewEventSender>> senders_;
};

class ViewDef {
 public:
  using Factory = std::function<std::unique_ptr<NativeView>(void* parentWidget)>;
  using Apply = std::function<void(NativeView&)>;

  explicit ViewDef(std::string name);

  ViewDef& events(std::vector<std::string> names);
  template <class V, class T>
  ViewDef& prop(std::string name, void (V::*setter)(T));
  template <class V>
  ViewDef& command(std::string name, void (V::*handler)(const Array& args));
  ViewDef& factory(Factory make);

  const std::string& name() const { return name_; }
  const std::vector<std::string>& eventNames() const { return events_; }
  // What the definition declares, for hosts that refuse undeclared names
  // before anything reaches a view.
  bool declaresEvent(std::string_view event) const;
  bool hasProp(std::string_view prop) const;
  bool hasCommand(std::string_view command) const;
  // Main thread. Null when no factory was given.
  std::unique_ptr<NativeView> make(void* parentWidget) const;
  // JavaScript thread; throws ArgumentError naming the prop.
  Apply prepareProps(const Object& props) const;
  // Main thread. Unknown commands are ignored (returns false).
  bool dispatchCommand(NativeView& view, std::string_view command, const Array& args) const;

 private:
  struct PropDef {
    std::string name;
    std::function<Apply(const Value&)> convert;
  };
  struct CommandDef {
    std::string name;
    std::function<void(NativeView&, const Array&)> run;
  };

  std::string name_;
  std::vector<std::string> events_;
  std::vector<PropDef> props_;
  std::vector<CommandDef> commands_;
  Factory make_;
};

template <class V, class T>
ViewDef& ViewDef::prop(std::string name, void (V::*setter)(T)) {
  static_assert(std::is_base_of_v<NativeView, V>);
  using Native = std::remove_cvref_t<T>;
  auto convert = [setter, what = name_ + " prop " + name](const Value& given) -> Apply {
    return [setter, value = fromValue<Native>(given, what)](NativeView& view) {
      (dynamic_cast<V&>(view).*setter)(value);
    };
  };
  props_.push_back({std::move(name), std::move(convert)});
  return *this;
}

template <class V>
ViewDef& ViewDef::command(std::string name, void (V::*handler)(const Array& args)) {
  static_assert(std::is_base_of_v<NativeView, V>);
  commands_.push_back({std::move(name), [handler](NativeView& view, const Array& args) {
                         (dynamic_cast<V&>(view).*handler)(args);
                       }});
  return *this;
}

}  // namespace nm
