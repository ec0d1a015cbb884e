#pragma once
// The base of every native module. A host creates the module with a weak
// link to itself, asks describe() once, and from then on the module may send
// its declared events from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/framework/host_context.h"
#include "modules/framework/module_definition.h"

namespace nm {

class Module {
 public:
  explicit Module(std::weak_ptr<HostContext> context);
  virtual ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  virtual ModuleDefinition definition() = 0;

  // Any thread. Undeclared names, and events while no host is attached, are dropped and logged.
  void sendEvent(const std::string& name, const Object& body) const;
  std::shared_ptr<HostContext> context() const;

  // Host side: asks definition() and remembers the module's name and events.
  ModuleDefinition describe();

 private:
  std::weak_ptr<HostContext> context_;
  mutable std::mutex mutex_;
  std::string name_;
  std::vector<std::string> events_;
};

// How a host's module list names a module: made once per host, with the host's context.
using ModuleFactory = std::function<std::shared_ptr<Module>(std::weak_ptr<HostContext>)>;

}  // namespace nm
