/*
 * Gives TestModule its JavaScript surface: plain synchronous calls, conversion of records and
 * lists through ClickConfig, async functions that settle at once or from the worker queue,
 * callbacks and events sent from the worker, and hooks that record creation and the thread of
 * destruction. Promises parked by hold() stay in held_ under mutex_; waitForHeld blocks the test
 * thread until enough have arrived, and resolveHeld then settles them oldest first from the test's
 * own thread. factory gives the runtime a constructor that can also hand the instance to the test.
 */
#include "tests/host/test_module.h"

#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Defaults fill any key JavaScript leaves out of a configure or countConfigs argument.
struct ClickConfig {
  double bpm = 120;
  int64_t beats = 4;
  std::string sound = "wood";
  std::vector<int64_t> levels;  // one per beat: no more than `beats` can have a use
};

}  // namespace

template <>
struct nm::RecordTraits<ClickConfig> {
  // Maps each JavaScript key to a ClickConfig member; configure and countConfigs convert between
  // plain objects and records through it.
  static constexpr auto fields = std::make_tuple(nm::field("bpm", &ClickConfig::bpm),
                                                 nm::field("beats", &ClickConfig::beats),
                                                 nm::field("sound", &ClickConfig::sound),
                                                 nm::field("levels", &ClickConfig::levels, 3));
};

namespace arbelune::testing {

TestModule::TestModule(std::weak_ptr<nm::HostContext> context) : Module(std::move(context)) {}

nm::ModuleDefinition TestModule::definition() {
  nm::ModuleDefinition d("TestModule");
  d.events({"onPing"})
      .onCreate([this] {
        created_ = true;
        jsThread_ = std::this_thread::get_id();
      })
      .onDestroy([this] {
        // Locked because destroyedOnJsThread() reads the flag from the test thread.
        std::lock_guard lock(mutex_);
        destroyedOnJsThread_ = std::this_thread::get_id() == jsThread_;
      })
      .function("created", [this] { return created_; })
      .function("add", [](double a, double b) { return a + b; })
      .function("echo", [](nm::Value v) { return v; })
      .function("takeInt", [](int64_t n) { return n; })
      .function("configure", [](ClickConfig c) { return c; })
      .function("countConfigs", [](std::vector<ClickConfig> list) { return list.size(); })
      .function("fail", []() -> bool { throw std::runtime_error("native failure"); })
      .function("asyncCalls", [this] { return asyncCalls_; })
      .asyncFunction("asyncInt", [this](int64_t n, nm::Promise p) {
        // Counts the calls that got through argument checks, so a refused call leaves asyncCalls
        // unchanged; asyncInt(41) resolves to 42.
        ++asyncCalls_;
        p.resolve(n + 1);
      })
      .asyncFunction("resolveLater", [this](nm::Value v, nm::Promise p) {
        // Value and promise are copied into the task, so the promise settles later from the worker
        // thread.
        worker_->post([v, p] { p.resolve(v); });
      })
      .asyncFunction("rejectWith", [](std::string code, std::string message, nm::Promise p) {
        p.reject(code, message);
      })
      .asyncFunction("forget", [](nm::Promise) {})
      // Calls back twice from the worker thread; only the first call may land.
      .function("callBackLater", [this](nm::Callback callback) {
        // Calls back twice so a test can check that only the first call reaches JavaScript.
        worker_->post([callback] {
          callback({7, "seven"});
          callback({8, "eight"});
        });
      })
      // Drops the callback unused, from the worker thread.
      .function("dropCallback", [this](nm::Callback callback) { worker_->post([callback] {}); })
      .asyncFunction("hold", [this](nm::Promise p) {
        // Parked under the lock, and the notify wakes waitForHeld.
        std::lock_guard lock(mutex_);
        held_.push_back(p);
        heldChanged_.notify_all();
      })
      .function("emitLater", [this](std::string event, nm::Object body) {
        // Event name and body are copied into the task; the event is sent from the worker thread.
        worker_->post([this, event, body] { sendEvent(event, body); });
      })
      // Events and then the settlement, all from the worker thread: the
      // promise resolves only after every event has been delivered.
      .asyncFunction("emitBurst", [this](int64_t count, nm::Promise p) {
        // One serial task sends every event and then resolves, so JavaScript can check that all
        // events arrived before the promise settled.
        worker_->post([this, count, p] {
          for (int64_t i = 0; i < count; ++i) sendEvent("onPing", {{"seq", i}});
          p.resolve();
        });
      });
  return d;
}

nm::ModuleFactory TestModule::factory(std::shared_ptr<TestModule>* created) {
  return [created](std::weak_ptr<nm::HostContext> context) {
    auto module = std::make_shared<TestModule>(std::move(context));
    // created is optional; when given, it receives the same instance the runtime gets.
    if (created) *created = module;
    return module;
  };
}

void TestModule::waitForHeld(size_t count) {
  std::unique_lock lock(mutex_);
  // The predicate covers promises already parked before the wait and any spurious wakeup.
  heldChanged_.wait(lock, [&] { return held_.size() >= count; });
}

void TestModule::resolveHeld(nm::Value value) {
  std::unique_lock lock(mutex_);
  nm::Promise p = held_.front();
  held_.erase(held_.begin());
  // Released before resolving, so a hold() arriving meanwhile is not blocked while the promise
  // settles.
  lock.unlock();
  p.resolve(std::move(value));
}

bool TestModule::destroyedOnJsThread() const {
  std::lock_guard lock(mutex_);
  return destroyedOnJsThread_;
}

}  // namespace arbelune::testing
