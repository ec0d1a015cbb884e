// The binding in process: bundles run against TestModule, results collected
// from the console.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "host/jsc_runtime.h"
#include "tests/host/test_module.h"

namespace {

using arbelune::testing::TestModule;

// Reads the whole named file under BUNDLE_DIR into one string.
std::string readBundle(const std::string& name) {
  std::ifstream in(std::string(BUNDLE_DIR) + "/" + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One run of a bundle: console lines and the exit code. The wait is a guard
// against a hung run, not a timing assertion.
struct BundleRun {
  std::vector<std::string> lines;
  std::promise<int> exited;
  // exited is declared first, so it already exists when status takes its future.
  std::future<int> status = exited.get_future();
  // Filled through the pointer given to the factory once the runtime creates the module; tests use
  // it to look inside after the run.
  std::shared_ptr<TestModule> module;
  std::unique_ptr<nm::jsc::Runtime> runtime;

  explicit BundleRun(const std::string& source, nm::Object launchOptions = {}) {
    nm::jsc::RuntimeOptions options;
    options.console = [this](nm::jsc::ConsoleLevel, const std::string& line) { lines.push_back(line); };
    options.onExit = [this](int code) { exited.set_value(code); };
    runtime = std::make_unique<nm::jsc::Runtime>(std::move(options));
    runtime->addModule(TestModule::factory(&module));
    runtime->start(source, "test.js", std::move(launchOptions));
  }

  int waitForExit() {
    // -1 means no exit() within 60 seconds, a value no test expects.
    if (status.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return -1;
    return status.get();
  }

  // Whole-line match, so a check's name must equal the printed line exactly.
  bool printed(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// The bundle runs once for the whole suite; each parameter is one check that passes when the
// bundle printed "ok " followed by its name, so a check that stops printing fails here even if the
// bundle exits 0.
class BindingChecks : public ::testing::TestWithParam<const char*> {
 public:
  static void SetUpTestSuite() {
    // The launch options {from: "test"} are what the check "main receives the launch options"
    // looks for.
    run = new BundleRun(readBundle("binding_checks.js"), {{"from", "test"}});
    code = run->waitForExit();
    // Stopped before any test reads lines, so the console callback is done writing.
    run->runtime->stop();
  }
  static void TearDownTestSuite() { delete run; }

  static BundleRun* run;
  static int code;
};

BundleRun* BindingChecks::run = nullptr;
int BindingChecks::code = -1;

TEST_P(BindingChecks, Passes) {
  // On failure every console line is printed, since the bundle's own reason for a failed check is
  // there.
  if (!run->printed(std::string("ok ") + GetParam())) {
    std::string all;
    for (const auto& l : run->lines) all += l + "\n";
    FAIL() << all;
  }
}

TEST_F(BindingChecks, TheBundleExitsCleanly) { EXPECT_EQ(code, 0); }

INSTANTIATE_TEST_SUITE_P(
    Bundle, BindingChecks,
    ::testing::Values("creation actions run before the bundle", "main receives the launch options",
                      "module objects are frozen", "sync call returns directly", "values round trip in key order",
                      "a NUL inside a string reaches the module whole",
                      "lone surrogates become U+FFFD", "sync refusal is a TypeError naming the argument",
                      "a value of the wrong kind is refused before it is converted",
                      "a list key reads no more elements than the record keeps", "records fill defaults", "a native exception is an Error", "async resolves from another thread",
                      "async refusal rejects with E_ARGUMENT without calling the module",
                      "rejections carry code and message", "a forgotten promise rejects with E_NOT_SETTLED",
                      "an event from another thread reaches the listener", "events arrive in the order they were sent",
                      "remove stops delivery", "an undeclared event is a TypeError",
                      "timers and microtasks run in order",
                      "a function argument calls back once, on the JavaScript thread, after the call"));

// After exit and stop, held promises are settled and events sent, both while the stopped runtime
// still exists and after it is destroyed; none of that may print or crash.
TEST(Teardown, DestructionRunsOnTheJsThreadAndLateWorkIsDropped) {
  // Leaves a listener, an interval and two unsettled promises behind.
  auto run = std::make_unique<BundleRun>(R"(
    const T = NativeModules.TestModule;
    T.addListener('onPing', () => console.log('late event'));
    setInterval(() => {}, 1);
    T.hold().then(() => console.log('late settlement'));
    T.hold().then(() => console.log('late settlement'));
    exit(0);
  )");
  ASSERT_EQ(run->waitForExit(), 0);
  std::shared_ptr<TestModule> module = run->module;
  // Both hold() calls must have reached the module before stopping, or there would be no promise
  // left to resolve.
  module->waitForHeld(2);
  run->runtime->stop();
  // onDestroy compared its thread with the one onCreate recorded.
  EXPECT_TRUE(module->destroyedOnJsThread());

  module->resolveHeld(1);  // the runtime is stopped but still exists
  module->sendEvent("onPing", {});
  run.reset();
  // The module outlives the runtime through the test's shared_ptr, but its context no longer
  // resolves.
  EXPECT_EQ(module->context(), nullptr);
  module->resolveHeld(2);  // the runtime is gone
  module->sendEvent("onPing", {});
}

TEST(Teardown, ExitStopsFurtherDelivery) {
  // exit(4) does not stop the rest of the script; the event posted and the timer set after it must
  // never reach JavaScript.
  BundleRun run(R"(
    const T = NativeModules.TestModule;
    T.addListener('onPing', () => console.log('after exit'));
    exit(4);
    T.emitLater('onPing', {});
    setTimeout(() => console.log('after exit'), 0);
  )");
  EXPECT_EQ(run.waitForExit(), 4);
  run.runtime->stop();
  EXPECT_FALSE(run.printed("after exit"));
}

TEST(Startup, AnUncaughtErrorInTheBundleIsReportedAndExitsWithOne) {
  BundleRun run("console.log('first');\nundefinedFunction();\n");
  EXPECT_EQ(run.waitForExit(), 1);
  run.runtime->stop();
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], "first");
  EXPECT_EQ(run.lines[1].rfind("Uncaught ReferenceError: Can't find variable: undefinedFunction", 0), 0u)
      << run.lines[1];
  EXPECT_NE(run.lines[1].find("test.js:2"), std::string::npos) << "the stack names the bundle";
}

}  // namespace
