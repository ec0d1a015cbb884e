#pragma once
// For module tests: an executor that runs work at once on the calling
// thread, and a host context on it with no window and no other modules.
// What the host does with the events it is given is up to its subclass.

#include <memory>
#include <string>

#include "modules/framework/nm.h"

namespace nmtest {

class InlineExecutor : public platform::Executor {
 public:
  void post(platform::Work work) override { work(); }
};

class InlineHost : public nm::HostContext {
 public:
  platform::Executor& jsThread() override { return inline_; }
  platform::Executor& mainThread() override { return inline_; }
  platform::Executor& asyncFunctions() override { return inline_; }
  void* currentWindow() override { return nullptr; }
  std::shared_ptr<nm::Module> module(const std::string&) override { return nullptr; }

 private:
  InlineExecutor inline_;
};

}  // namespace nmtest
