// Launch order and answers, URL and activity forwarding, and where the
// bundle is found.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/app_delegate.h"
#include "host/react_native_delegate.h"
#include "platform/dispatch.h"
#include "platform/manual_queue.h"
#include "tests/hostapp/fakes.h"

namespace arbelune::testing {
namespace {

namespace fs = std::filesystem;

// Answers both bundle questions with "bundle"; the log is kept only for the factory to share.
struct RecordingDelegate final : host::JsHostFactoryDelegate {
  explicit RecordingDelegate(Log& log) : log(log) {}
  std::optional<std::string> sourceURL(const host::HostBridge&) override { return "bundle"; }
  std::optional<std::string> bundleURL() override { return "bundle"; }
  Log& log;
};

struct RecordingFactory final : host::JsHostFactory {
  RecordingFactory(Log& log, host::JsHostFactoryDelegate& delegate) : log(log), delegate(delegate) {}
  // The line shows whether options arrived and whether the dependency provider was already on the
  // delegate at start; Launch expects "and modules".
  void startApplication(const std::string& name, host::Window&, const std::optional<nm::Object>& options) override {
    log.push_back("start " + name + (options ? " with options" : " without options") +
                  (delegate.dependencyProvider ? " and modules" : ""));
  }
  Log& log;
  host::JsHostFactoryDelegate& delegate;
};

// Builds an AppDelegate whose every service logs when it is made, so the log shows the launch
// order; subscribers and linking are scripted to answer with the given bools.
struct Launch {
  Log log;
  platform::NotificationCenter center;
  std::shared_ptr<host::AppDelegate> delegate;

  explicit Launch(bool subscribersAnswer = true, bool linkingAnswer = false) {
    host::AppServices s;
    s.makeDelegate = [this] {
      log.push_back("delegate");
      return std::make_unique<RecordingDelegate>(log);
    };
    s.makeFactory = [this](host::JsHostFactoryDelegate& d) {
      log.push_back("factory");
      return std::make_unique<RecordingFactory>(log, d);
    };
    s.makeDependencyProvider = [this] {
      log.push_back("dependency provider");
      return std::make_shared<host::DependencyProvider>();
    };
    s.makeWindow = [this] {
      log.push_back("window");
      auto window = std::make_unique<FakeWindow>(log);
      window->addScene(true);
      return window;
    };
    s.subscribers = std::make_shared<ScriptedParty>(log, "subscribers", subscribersAnswer);
    s.linking = std::make_shared<ScriptedParty>(log, "linking", linkingAnswer);
    s.notificationCenter = &center;
    delegate = std::make_shared<host::AppDelegate>(std::move(s));
  }
};

// The observer hops to the main queue; a manual one makes that hop visible.
struct ManualMain {
  // Installed for this object's life and removed on destruction, so no later test runs on this
  // queue.
  ManualMain() { platform::installMainQueue(queue); }
  ~ManualMain() { platform::installMainQueue(nullptr); }
  std::shared_ptr<platform::ManualQueue> queue = platform::ManualQueue::make("main");
};

TEST(Launch, OrderOptionsAndAnswer) {
  // For each mix of the subscribers' answer and launch options, didFinishLaunching returns that
  // answer, and the subscribers get the same options the application started with.
  for (const bool answer : {true, false}) {
    for (const bool withOptions : {true, false}) {
      SCOPED_TRACE(std::to_string(answer) + std::to_string(withOptions));
      Launch launch(answer);
      const auto options = withOptions ? std::optional<nm::Object>(nm::Object{{"url", "arbelune://x"}}) : std::nullopt;
      EXPECT_EQ(launch.delegate->didFinishLaunching(options), answer);
      const std::string given = withOptions ? " with options" : " without options";
      // The minimum size is once per process (see WindowStyle); here only the order around it counts.
      Log actual = launch.log;
      // std::erase drops the line whether or not this launch was the process's first.
      std::erase(actual, "minimum 520x660");
      // Services are made as delegate, factory, dependency provider, window; then the application
      // starts, the window is styled, and the subscribers hear of the launch last.
      const Log expected = {"delegate", "factory", "dependency provider", "window",
                            "start main" + given + " and modules", "style 2",
                            "window background 0.039/0.039/0.047/1.0", "subscribers launch" + given};
      EXPECT_EQ(actual, expected);
    }
  }
}

TEST(Launch, SceneActivationRestylesWhileTheDelegateLives) {
  ManualMain main;
  Launch launch;
  launch.delegate->didFinishLaunching(std::nullopt);
  launch.log.clear();
  launch.center.post(host::kSceneDidActivate);
  // The post reaches the observer, whose work waits on the manual queue until runDue runs it.
  main.queue->runDue();
  EXPECT_EQ(launch.log, (Log{"style 2", "window background 0.039/0.039/0.047/1.0"}));  // never the minimum again

  launch.log.clear();
  // With the delegate gone, a second activation must not restyle, so the observer does not keep
  // the delegate alive.
  launch.delegate.reset();
  launch.center.post(host::kSceneDidActivate);
  main.queue->runDue();
  EXPECT_TRUE(launch.log.empty());
}

TEST(Forwarding, OpenURLAsksTheLinkingLayerOnlyWhenNoSubscriberTakesIt) {
  struct Case {
    bool subscribers, linking, answer;
    Log asked;
  };
  // Subscribers are always asked first, linking only when they say no, and the answer is the first
  // yes, or false when both say no.
  const Case cases[] = {
      {true, false, true, {"subscribers open u"}},
      {true, true, true, {"subscribers open u"}},
      {false, true, true, {"subscribers open u", "linking open u"}},
      {false, false, false, {"subscribers open u", "linking open u"}},
  };
  for (const Case& c : cases) {
    Launch launch(c.subscribers, c.linking);
    EXPECT_EQ(launch.delegate->openURL("u"), c.answer);
    EXPECT_EQ(launch.log, c.asked);
  }
}

TEST(Forwarding, ContinueActivityAsksBothAndTakesEitherYes) {
  for (const bool subscribers : {true, false}) {
    for (const bool linking : {true, false}) {
      Launch launch(subscribers, linking);
      // Unlike openURL, both are always asked, linking first, and the result is true if either
      // says yes.
      EXPECT_EQ(launch.delegate->continueActivity({"handoff", std::nullopt}, [] {}), subscribers || linking);
      EXPECT_EQ(launch.log, (Log{"linking continue handoff", "subscribers continue handoff"}));
    }
  }
}

TEST(BundleLocation, Rows) {
  // Named with the process id so parallel runs do not share it, and cleared first in case an
  // earlier run left files.
  const fs::path top = fs::temp_directory_path() / ("arbelune-bundles-" + std::to_string(getpid()));
  fs::remove_all(top);
  auto touch = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "// bundle\n";
  };
  touch(top / "build" / "bin" / "main.jsbundle");
  touch(top / "install" / "share" / "arbelune" / "main.jsbundle");
  fs::create_directories(top / "install" / "bin");
  touch(top / "both" / "bin" / "main.jsbundle");
  touch(top / "both" / "share" / "arbelune" / "main.jsbundle");
  // A directory named main.jsbundle must not count as a bundle.
  fs::create_directories(top / "none" / "bin" / "main.jsbundle");  // a folder is no resource

  struct Case {
    const char* dir;
    std::optional<std::string> bridge;
    std::optional<std::string> expected;
  };
  // bin/main.jsbundle is used when present, else ../share/arbelune/main.jsbundle, with bin winning
  // when both exist; a location given by the bridge is returned as it is and beats both.
  const Case cases[] = {
      {"build/bin", std::nullopt, (top / "build/bin/main.jsbundle").string()},
      {"install/bin", std::nullopt, (top / "install/share/arbelune/main.jsbundle").string()},
      {"both/bin", std::nullopt, (top / "both/bin/main.jsbundle").string()},
      {"none/bin", std::nullopt, std::nullopt},
      {"none/bin", "/elsewhere/app.js", "/elsewhere/app.js"},
      {"build/bin", "/elsewhere/app.js", "/elsewhere/app.js"},  // the bridge's own location wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    // The delegate is given the bin directory and searches from there.
    host::ReactNativeDelegate delegate(top / c.dir);
    EXPECT_EQ(delegate.sourceURL(host::HostBridge{c.bridge}), c.expected);
  }
  fs::remove_all(top);
}

TEST(BundleLocation, NoBundleOrARemoteOneEndsTheRun) {
  struct NoBundle final : host::JsHostFactoryDelegate {
    // Passes the bridge's location through unchanged, so each loop case controls what the factory
    // sees.
    std::optional<std::string> sourceURL(const host::HostBridge& bridge) override { return bridge.bundleLocation; }
    std::optional<std::string> bundleURL() override { return std::nullopt; }
  } delegate;
  Log log;
  FakeWindow window(log);
  // The cases are no bundle at all, a remote one and a missing local file.
  for (const auto& bridge : {host::HostBridge{}, host::HostBridge{"http://example.org/main.jsbundle"},
                             host::HostBridge{"/no/such/main.jsbundle"}}) {
    std::vector<int> exits;
    host::RuntimeHostFactory factory(delegate, bridge, [&exits](int code) { exits.push_back(code); });
    factory.startApplication("main", window, std::nullopt);
    // Each case ends the run exactly once, with kNoBundleStatus.
    EXPECT_EQ(exits, std::vector<int>{host::kNoBundleStatus});
  }
}

}  // namespace
}  // namespace arbelune::testing
