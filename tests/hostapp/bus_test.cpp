// System-wide notifications on a private session bus, seen from a second
// connection, and the menu's key commands arriving there. Needs the bus
// that scripts/test-services.sh starts.

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

#include <filesystem>
#include <future>
#include <mutex>

#include "host/app_delegate.h"
#include "host/menu_builder.h"
#include "host/qt_menu_bar.h"
#include "host/single_instance.h"
#include "audio/devices/null_backend.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "platform/dispatch.h"
#include "platform/system_notifications.h"
#include "platform/user_defaults.h"
#include "tests/hostapp/bus_recorder.h"

namespace arbelune::testing {
namespace {

#define REQUIRE_TEST_BUS() \
  if (!useTestBus()) GTEST_SKIP() << "ARBELUNE_TEST_DBUS_ADDRESS is not set"

TEST(SystemNotifications, EachPostIsOneSignalCarryingTheName) {
  REQUIRE_TEST_BUS();
  BusRecorder recorder;
  ASSERT_TRUE(recorder.connected());
  platform::SystemNotifications notifications;
  notifications.post("com.harbenlode.arbelune.metronome.toggle");
  notifications.post("com.harbenlode.arbelune.metronome.toggle");
  notifications.post("other");
  EXPECT_EQ(recorder.next(), "com.harbenlode.arbelune.metronome.toggle");
  EXPECT_EQ(recorder.next(), "com.harbenlode.arbelune.metronome.toggle");
  EXPECT_EQ(recorder.next(), "other");
}

TEST(SystemNotifications, ObserversGetTheirNameOnTheMainQueueUntilCancelled) {
  REQUIRE_TEST_BUS();
  BusRecorder other;  // another process, as far as the observer can tell
  platform::SystemNotifications notifications;
  std::atomic<int> a{0}, b{0};
  std::atomic<bool> onMain{true};
  std::promise<void> bSeen;
  const auto tokenA = notifications.observe("a", [&] {
    onMain = onMain && platform::mainQueue().isCurrent();
    ++a;
  });
  ASSERT_TRUE(tokenA);
  ASSERT_TRUE(notifications.observe("b", [&] {
    onMain = onMain && platform::mainQueue().isCurrent();
    if (++b == 2) bSeen.set_value();
  }));
  other.post("a");
  other.post("unobserved");
  other.post("b");
  // Cancelled on the main queue, where the handlers run: nothing already on its way gets through.
  platform::mainQueue().sync([&] { notifications.cancel(*tokenA); });
  other.post("a");
  other.post("b");
  ASSERT_EQ(bSeen.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  platform::mainQueue().sync([] {});
  EXPECT_LE(a, 1);  // the first "a" may have run before the cancel
  EXPECT_EQ(b, 2);
  EXPECT_TRUE(onMain);
}

// The host's menu bar in an active window, its commands posted on the bus.
struct MenuWindow {
  MenuWindow() : delegate(services()) {
    host::Menu model = host::systemMenuBar();
    host::MenuBuilder builder(host::MenuSystem::Main, model);
    delegate.buildMenu(builder);
    host::renderMenuBar(model, *window.menuBar(), [this](const host::KeyCommand& fired) { delegate.perform(fired); });
    window.show();
    window.activateWindow();
  }
  bool shown() { return QTest::qWaitForWindowActive(&window); }
  host::AppServices services() {
    host::AppServices s;
    s.postSignal = [this](std::string_view name) { notifications.post(name); };
    return s;
  }

  platform::SystemNotifications notifications;
  host::AppDelegate delegate;
  QMainWindow window;
};

TEST(KeyCommands, EachShortcutPostsItsNameOnTheBus) {
  REQUIRE_TEST_BUS();
  BusRecorder recorder;
  MenuWindow menu;
  ASSERT_TRUE(menu.shown());
  QMainWindow& window = menu.window;

  const std::string ui = "com.harbenlode.arbelune.ui.";
  const std::pair<Qt::Key, std::string> rows[] = {
      {Qt::Key_Backslash, "com.harbenlode.arbelune.metronome.toggle"},
      {Qt::Key_Equal, "com.harbenlode.arbelune.metronome.bpm.plus1"},
      {Qt::Key_Minus, "com.harbenlode.arbelune.metronome.bpm.minus1"},
      {Qt::Key_Up, "com.harbenlode.arbelune.metronome.bpm.plus1"},
      {Qt::Key_Down, "com.harbenlode.arbelune.metronome.bpm.minus1"},
      {Qt::Key_Comma, ui + "settings"},
      {Qt::Key_1, ui + "section.Home"},
      {Qt::Key_2, ui + "section.Tuner"},
      {Qt::Key_3, ui + "section.Scores"},
      {Qt::Key_4, ui + "section.Recording"},
      {Qt::Key_5, ui + "section.Projects"},
      {Qt::Key_6, ui + "section.Journal"},
      {Qt::Key_7, ui + "section.Piano"},
      {Qt::Key_8, ui + "section.Stats"},
  };
  for (const auto& [key, name] : rows) {
    SCOPED_TRACE(name);
    QTest::keyClick(&window, key, Qt::ControlModifier);
    EXPECT_EQ(recorder.next(), name);
  }
}

// The audio module's host: runs JavaScript-thread work inline and keeps the
// events that would reach JavaScript.
class EventHost : public nm::HostContext {
 public:
  platform::Executor& jsThread() override { return inline_; }
  platform::Executor& mainThread() override { return platform::mainQueue(); }
  platform::Executor& asyncFunctions() override { return inline_; }
  void* currentWindow() override { return nullptr; }
  std::shared_ptr<nm::Module> module(const std::string&) override { return nullptr; }
  void deliverEvent(const std::string&, const std::string& event, nm::Object body) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, std::move(body));
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, nm::Object>> events;

 private:
  struct Inline : platform::Executor {
    void post(platform::Work work) override { work(); }
  } inline_;
};

// The whole path of a menu command: the key press in the window, the
// delegate's post on the session bus, the module's observer, the state
// queue, and the metronome as JavaScript reads it back.
TEST(KeyCommands, DriveTheAudioModuleThroughTheBus) {
  REQUIRE_TEST_BUS();
  const std::filesystem::path folder = ::testing::TempDir() + "/keys-to-module-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  audio::NullBackend::Options device;  // paced in real time, as a sound card would be
  QuenlowAudioEnvironment environment;
  environment.backend = std::make_shared<audio::NullBackend>(device);
  environment.userDefaults = std::make_shared<platform::JsonFileUserDefaults>(folder / "user-defaults.json");
  environment.debugLog = folder / "zv-debug.log";
  auto host = std::make_shared<EventHost>();
  auto module = QuenlowAudioModule::make(host, environment);
  const nm::ModuleDefinition definition = module->describe();
  definition.runCreate();
  const auto state = [&] { return *nm::invokeSync(*definition.findFunction("getSharedState"), {}).getIf<nm::Object>(); };
  const auto number = [](const nm::Object& o, const char* key) { return *nm::find(o, key)->getIf<double>(); };
  const auto playing = [](const nm::Object& o) { return *nm::find(o, "isPlaying")->getIf<bool>(); };
  platform::mainQueue().sync([] {});  // the registration has run

  MenuWindow menu;
  ASSERT_TRUE(menu.shown());
  QMainWindow& window = menu.window;

  EXPECT_EQ(number(state(), "bpm"), 120);
  QTest::keyClick(&window, Qt::Key_Backslash, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return playing(state()); }, 10000));
  QTest::keyClick(&window, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return number(state(), "bpm") == 121; }, 10000));
  EXPECT_EQ(number(state(), "seq"), 2);
  QTest::keyClick(&window, Qt::Key_4, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    std::lock_guard lock(host->mutex);
    return !host->events.empty();
  }, 10000));
  {
    std::lock_guard lock(host->mutex);
    EXPECT_EQ(host->events.front(), (std::pair<std::string, nm::Object>{"onUiCommand", {{"command", "section.Recording"}}}));
  }
  QTest::keyClick(&window, Qt::Key_Backslash, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !playing(state()); }, 10000));
  definition.runDestroy();
  module->stateQueue().sync([] {});
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace arbelune::testing

namespace arbelune::testing {
namespace {

// A second launch hands its URL, or its bare activation, to the instance
// that owns the bus name, and gets no instance of its own.
TEST(SingleInstance, ALaterLaunchForwardsToTheFirst) {
  REQUIRE_TEST_BUS();
  // Served on the main queue's own thread here (no Qt queue is installed).
  std::mutex mutex;
  std::vector<std::string> requests;
  bool onMain = true;
  const auto record = [&](std::string request) {
    std::lock_guard lock(mutex);
    onMain = onMain && platform::mainQueue().isCurrent();
    requests.push_back(std::move(request));
  };
  const auto servedSoFar = [&] {
    std::lock_guard lock(mutex);
    return requests;
  };
  host::SingleInstance::Requests served;
  served.openURL = [&](const std::string& url) { record("open " + url); };
  served.activate = [&] { record("activate"); };
  const auto first = host::SingleInstance::claim(std::nullopt, std::move(served));
  ASSERT_NE(first, nullptr);

  // Later launches run elsewhere: off the main queue, which serves the first.
  const auto launch = [](std::optional<std::string> url) {
    return std::async(std::launch::async, [url] { return host::SingleInstance::claim(url, {}) == nullptr; });
  };
  auto withURL = launch("arbelune://open?score=1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return servedSoFar().size() == 1; }, 10000));
  auto bare = launch(std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return servedSoFar().size() == 2; }, 10000));
  EXPECT_TRUE(withURL.get());
  EXPECT_TRUE(bare.get());
  EXPECT_EQ(servedSoFar(), (std::vector<std::string>{"open arbelune://open?score=1", "activate"}));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(onMain);
}

}  // namespace
}  // namespace arbelune::testing
