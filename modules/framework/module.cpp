/*
 * Records the module's name and declared events under a mutex when describe() runs, and checks
 * sendEvent against them before handing an event to the host.
 */
#include "modules/framework/module.h"

#include <algorithm>

#include "platform/system_log.h"

namespace nm {

Module::Module(std::weak_ptr<HostContext> context) : context_(std::move(context)) {}

Module::~Module() = default;

std::shared_ptr<HostContext> Module::context() const { return context_.lock(); }

ModuleDefinition Module::describe() {
  ModuleDefinition def = definition();
  std::lock_guard lock(mutex_);
  name_ = def.name();
  events_ = def.eventNames();
  return def;
}

void Module::sendEvent(const std::string& name, const Object& body) const {
  std::string module;
  {
    std::lock_guard lock(mutex_);
    // Before describe() the list is empty, so every event is dropped.
    if (std::find(events_.begin(), events_.end(), name) == events_.end()) {
      platform::logSystem("event \"" + name + "\" is not declared by module " +
                 (name_.empty() ? std::string("(not described yet)") : name_) + "; dropped");
      return;
    }
    module = name_;
  }
  // The host is called after the lock is released; with no host, the event is silently lost.
  if (auto host = context()) host->deliverEvent(module, name, body);
}

}  // namespace nm
