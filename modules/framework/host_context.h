#pragma once
// What a host offers the modules it runs. Modules hold it weakly: once the
// host has gone, context() answers null and events are dropped.

#include <memory>
#include <string>

#include "modules/framework/value.h"
#include "platform/executor.h"

namespace nm {

class Module;

class HostContext {
 public:
  virtual ~HostContext() = default;

  virtual platform::Executor& jsThread() = 0;
  virtual platform::Executor& mainThread() = 0;
  // Where the bodies of async functions run.
  virtual platform::Executor& asyncFunctions() = 0;
  // The host window (main thread only); null when running headless.
  virtual void* currentWindow() = 0;
  // Another registered module, by its definition's name; null when absent.
  virtual std::shared_ptr<Module> module(const std::string& name) = 0;
  // Any thread. Delivers a declared module event to the JavaScript listeners;
  // Module::sendEvent has already dropped undeclared names.
  virtual void deliverEvent(const std::string& module, const std::string& event, Object body) = 0;
};

}  // namespace nm
