/*
 * Exercises how a module's declared functions and events are reached from the host side. FakeHost
 * routes every executor to one StepExecutor, so posted work waits until a test calls runAll.
 * Counter declares sync and async functions and one event. Fixture describes it once and invokes
 * functions by name, collecting each promise settlement in order. The tests show that arguments
 * are converted before any call, that async bodies run only when the queue is drained, how
 * failures map to rejection codes, and which events reach the host.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/framework/nm.h"
#include "platform/system_log.h"

namespace {

using nm::Array;
using nm::Object;
using nm::Value;

// Runs posted work only when the test says so.
struct StepExecutor : platform::Executor {
  // Work waits here in posting order until runAll drains it.
  std::vector<platform::Work> queued;
  void post(platform::Work work) override { queued.push_back(std::move(work)); }
  // Moving the queue out first means work posted while items run lands in a fresh queue for the
  // next runAll instead of growing this loop.
  void runAll() {
    auto work = std::move(queued);
    queued.clear();
    // Like a real queue, each item is destroyed once it has run.
    for (auto& w : work) {
      w();
      // Dropping the item releases whatever it captured, such as an unsettled promise, so the
      // "forget" case delivers its E_NOT_SETTLED during runAll.
      w = nullptr;
    }
  }
};

// All three threads share the one StepExecutor, so sync calls run inline and async bodies wait for
// runAll.
struct FakeHost : nm::HostContext {
  StepExecutor executor;
  std::vector<std::pair<std::string, std::string>> events;
  platform::Executor& jsThread() override { return executor; }
  platform::Executor& mainThread() override { return executor; }
  platform::Executor& asyncFunctions() override { return executor; }
  void* currentWindow() override { return nullptr; }
  std::shared_ptr<nm::Module> module(const std::string&) override { return nullptr; }
  // Keeps only the module and event names; the body is discarded.
  void deliverEvent(const std::string& module, const std::string& event, Object) override {
    events.emplace_back(module, event);
  }
};

// calls counts runs of add and later, and reset sets it back to zero.
class Counter : public nm::Module {
 public:
  using Module::Module;
  int calls = 0;

  nm::ModuleDefinition definition() override {
    nm::ModuleDefinition d("Counter");
    d.events({"onTick"})
        .function("add", [this](double a, int64_t b) { ++calls; return a + static_cast<double>(b); })
        .function("label", [](std::string s, std::optional<std::string> suffix) {
          return s + suffix.value_or("!");
        })
        .function("reset", [this] { calls = 0; })
        .asyncFunction("later", [this](int64_t n, nm::Promise p) { ++calls; p.resolve(n * 2); })
        .asyncFunction("forget", [](nm::Promise) {})
        .asyncFunction("fail", [](nm::Promise) { throw std::runtime_error("disk on fire"); });
    return d;
  }
};

// Members initialize in declaration order, so host exists before module and module before def.
// Only the fixture owns the host: resetting it leaves the module's context() null.
struct Fixture : ::testing::Test {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<Counter> module = std::make_shared<Counter>(host);
  nm::ModuleDefinition def = module->describe();
  std::vector<nm::Settlement> settled;

  // Each settlement is appended as it arrives, so indexes follow settlement order.
  nm::Promise promise() {
    return nm::Promise([this](nm::Settlement s) { settled.push_back(std::move(s)); });
  }
  // findFunction is dereferenced unchecked, so name must be declared.
  Value call(const char* name, const Array& args) { return nm::invokeSync(*def.findFunction(name), args); }
  void callAsync(const char* name, const Array& args) {
    nm::invokeAsync(*def.findFunction(name), args, promise(), host->executor);
  }
};

// Arity counts converted parameters only; later takes (int64_t, Promise) and so has arity 1.
TEST_F(Fixture, FunctionsKeepDefinitionOrderAndArity) {
  std::vector<std::pair<std::string, size_t>> seen;
  for (const auto& f : def.functions()) seen.emplace_back(f.name, f.arity);
  const std::vector<std::pair<std::string, size_t>> expected = {
      {"add", 2}, {"label", 2}, {"reset", 0}, {"later", 1}, {"forget", 0}, {"fail", 0}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(def.functions()[3].kind, nm::Kind::Async);
}

TEST_F(Fixture, DuplicateFunctionNameIsAProgrammingError) {
  nm::ModuleDefinition d("Twice");
  d.function("f", [] {});
  // The duplicate is refused when the definition is built, not when it is called.
  EXPECT_THROW(d.function("f", [] {}), std::logic_error);
}

// add(1.5, 2.9) truncates 2.9 to 2 and returns 3.5, and arguments past the arity are ignored. The
// final check sees zero because reset cleared the two successful adds and the refused add never
// ran.
TEST_F(Fixture, SyncArgumentsAreConvertedOrRefusedBeforeTheCall) {
  EXPECT_EQ(call("add", {1.5, 2.9}), Value(3.5));
  EXPECT_EQ(call("add", {1, 2, "extra ignored"}), Value(3));
  EXPECT_EQ(call("label", {"go"}), Value("go!")) << "a missing optional is nullopt";
  EXPECT_TRUE(call("reset", {}).isUndefined());
  try {
    call("add", {1});
    ADD_FAILURE();
  } catch (const nm::ArgumentError& e) {
    EXPECT_STREQ(e.what(), "add argument 1: expected a number");
  }
  EXPECT_EQ(module->calls, 0) << "refused calls never reach the module";
}

// Arguments are converted at call time, but the body only runs once runAll drains the queue,
// giving 21 * 2 = 42.
TEST_F(Fixture, AsyncConvertsNowRunsLaterAndSettles) {
  callAsync("later", {21});
  EXPECT_EQ(module->calls, 0);
  EXPECT_TRUE(settled.empty());
  host->executor.runAll();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].value, Value(42));
}

// The refused "later" settles at once, before the others. forget drops its promise, and fail
// throws. calls stays zero because no body of later ever ran.
TEST_F(Fixture, AsyncFailuresRejectWithCodes) {
  callAsync("later", {"many"});
  EXPECT_TRUE(host->executor.queued.empty()) << "the body is never posted";
  callAsync("forget", {});
  callAsync("fail", {});
  host->executor.runAll();
  ASSERT_EQ(settled.size(), 3u);
  EXPECT_EQ(settled[0].code, "E_ARGUMENT");
  EXPECT_EQ(settled[0].message, "later argument 0: expected a number");
  EXPECT_EQ(settled[1].code, "E_NOT_SETTLED");
  EXPECT_EQ(settled[2].code, "E_EXCEPTION");
  EXPECT_EQ(settled[2].message, "disk on fire");
  EXPECT_EQ(module->calls, 0);
}

// An undeclared event is reported to the system log instead of the host; the sink is reset
// afterwards so later tests log normally.
TEST_F(Fixture, OnlyDeclaredEventsReachTheHost) {
  std::vector<std::string> logged;
  platform::setSystemLogSink([&](std::string_view m) { logged.emplace_back(m); });
  module->sendEvent("onTick", {{"n", 1}});
  module->sendEvent("onTock", {});
  platform::setSystemLogSink(nullptr);

  ASSERT_EQ(host->events.size(), 1u);
  EXPECT_EQ(host->events[0], std::make_pair(std::string("Counter"), std::string("onTick")));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("onTock"), std::string::npos);
}

// fresh is never described, so its event is dropped; the silent sink keeps the log quiet. After
// host.reset() the module has no context and sendEvent does nothing.
TEST_F(Fixture, EventsBeforeDescribeOrAfterTheHostAreDropped) {
  auto fresh = std::make_shared<Counter>(host);
  platform::setSystemLogSink([](std::string_view) {});
  fresh->sendEvent("onTick", {});
  platform::setSystemLogSink(nullptr);
  EXPECT_TRUE(host->events.empty());

  host.reset();
  EXPECT_EQ(module->context(), nullptr);
  module->sendEvent("onTick", {});  // must not crash
}

}  // namespace
