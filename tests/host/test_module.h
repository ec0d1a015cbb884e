#pragma once
// A module with one function of each kind the binding must carry, for the
// JavaScript integration tests and the test runner.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/framework/nm.h"
#include "platform/dispatch.h"

namespace arbelune::testing {

class TestModule : public nm::Module {
 public:
  explicit TestModule(std::weak_ptr<nm::HostContext> context);
  nm::ModuleDefinition definition() override;

  // Hands the created module to `created` as well, for tests that look inside.
  static nm::ModuleFactory factory(std::shared_ptr<TestModule>* created = nullptr);

  // Blocks until JavaScript has parked `count` promises with hold().
  void waitForHeld(size_t count);
  // Resolves the oldest parked promise (from the calling thread).
  void resolveHeld(nm::Value value);
  bool destroyedOnJsThread() const;

 private:
  std::shared_ptr<platform::DispatchQueue> worker_ = platform::makeSerialQueue("test.worker");
  bool created_ = false;
  std::thread::id jsThread_;
  int asyncCalls_ = 0;  // JavaScript thread
  mutable std::mutex mutex_;
  std::condition_variable heldChanged_;
  std::vector<nm::Promise> held_;
  bool destroyedOnJsThread_ = false;
};

}  // namespace arbelune::testing
