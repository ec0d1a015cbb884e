#pragma once
// What a module exposes, assembled once when a host asks for it: the name
// JavaScript sees, the events it may send, creation and destruction actions,
// functions in definition order, and native views.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/framework/function_adapter.h"
#include "modules/framework/function_def.h"
#include "modules/framework/view_def.h"

namespace nm {

class ModuleDefinition {
 public:
  explicit ModuleDefinition(std::string name);

  ModuleDefinition& events(std::vector<std::string> names);
  // Both run on the JavaScript thread: creation before the bundle is
  // evaluated, destruction at teardown before the context is released.
  ModuleDefinition& onCreate(std::function<void()> action);
  ModuleDefinition& onDestroy(std::function<void()> action);
  // Arguments and result are deduced from the callable's signature; runs on the JavaScript thread.
  template <class F>
  ModuleDefinition& function(std::string name, F f) {
    return add(detail::makeSyncFunction(std::move(name), std::move(f)));
  }
  // The callable's last parameter is nm::Promise; its body runs on the host's async executor.
  template <class F>
  ModuleDefinition& asyncFunction(std::string name, F f) {
    return add(detail::makeAsyncFunction(std::move(name), std::move(f)));
  }
  ModuleDefinition& view(ViewDef def);

  const std::string& name() const { return name_; }
  const std::vector<std::string>& eventNames() const { return events_; }
  bool declaresEvent(std::string_view event) const;
  const std::vector<FunctionDef>& functions() const { return functions_; }
  const FunctionDef* findFunction(std::string_view name) const;
  const std::vector<ViewDef>& views() const { return views_; }
  void runCreate() const;
  void runDestroy() const;

 private:
  ModuleDefinition& add(FunctionDef function);

  std::string name_;
  std::vector<std::string> events_;
  std::function<void()> onCreate_;
  std::function<void()> onDestroy_;
  std::vector<FunctionDef> functions_;
  std::vector<ViewDef> views_;
};

}  // namespace nm
