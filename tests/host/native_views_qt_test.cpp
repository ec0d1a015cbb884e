// A bundle with the audio module's four views in an offscreen window, each
// fed the input a person would give it (a key press, a pinch, Ctrl+wheel, a
// trackpad scroll, a drop of two files): what the bundle's listeners receive
// is what the views send, in order, and the views are gone with the runtime.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "host/jsc_runtime.h"
#include "host/qt_view_surface.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "modules/quenlow-audio/qt/qt_video_player.h"
#include "modules/quenlow-audio/views/qt/qt_drop_view.h"
#include "modules/quenlow-audio/views/qt/qt_keys_view.h"
#include "modules/quenlow-audio/views/qt/qt_trackpad_view.h"
#include "modules/quenlow-audio/views/qt/qt_video_view.h"
#include "modules/quenlow-audio/views/qt/qt_views.h"
#include "tests/quenlow-audio/views/synthetic_events.h"

namespace {

namespace fs = std::filesystem;
// Upper bound in milliseconds for every wait; qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 10000;

// Each listener logs "name JSON" for the test to compare. The video view is created last, and
// "views ready" is the first console line.
constexpr const char* kBundle = R"(
AppRegistry.registerApp('main', () => {
  const at = (x, y, width, height) => ({x, y, width, height});
  const keys = NativeViews.create('QuenlowKeysView', {keys: ['space', 'r']}, at(0, 0, 200, 40));
  const pad = NativeViews.create('QuenlowTrackpadView', {}, at(0, 50, 400, 100));
  const drop = NativeViews.create('QuenlowDropView', {}, at(0, 160, 300, 100));
  NativeViews.create('QuenlowVideoView', {}, at(220, 0, 160, 90));
  const show = (name) => (body) => console.log(name + ' ' + JSON.stringify(body));
  NativeViews.addListener(keys, 'onKey', show('onKey'));
  NativeViews.addListener(pad, 'onZoom', show('onZoom'));
  NativeViews.addListener(pad, 'onScroll', show('onScroll'));
  NativeViews.addListener(drop, 'onDropFiles', show('onDropFiles'));
  console.log('views ready');
});
)";

// The console callback may come from the runtime's thread, so access is locked, and lines()
// returns a copy.
class Console {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // qWaitFor keeps the Qt event loop running, so the views' queued work is processed while
  // waiting.
  bool waitForCount(size_t count) const {
    return QTest::qWaitFor([&] { return lines().size() >= count; }, kWaitMs);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Searches direct children only and returns the first of the given type, or nullptr when there is
// none.
template <class View>
View* find(QWidget& content) {
  for (QWidget* child : content.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (auto* view = dynamic_cast<View*>(child)) return view;
  }
  return nullptr;
}

TEST(NativeViewsInAWindow, ABundleHearsWhatItsViewsAreGiven) {
  QWidget window;
  window.resize(640, 480);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  Console console;
  nm::jsc::RuntimeOptions options;
  options.console = [&console](nm::jsc::ConsoleLevel, const std::string& line) { console.add(line); };
  options.views = std::make_shared<arbelune::host::QtViewSurface>(window);
  auto runtime = std::make_unique<nm::jsc::Runtime>(std::move(options));
  runtime->addModule([](std::weak_ptr<nm::HostContext> context) {
    QuenlowAudioEnvironment environment;
    environment.views = makeQtViewFactories();
    return QuenlowAudioModule::make(std::move(context), std::move(environment));
  });
  runtime->start(kBundle, "views.js");
  ASSERT_TRUE(console.waitForCount(1));
  // Views appear asynchronously; the test waits for the video view, created last, before looking
  // up the rest.
  ASSERT_TRUE(QTest::qWaitFor([&] { return find<QtVideoView>(window) != nullptr; }, kWaitMs));

  auto* keys = find<QtKeysView>(window);
  auto* pad = find<QtTrackpadView>(window);
  auto* drop = find<QtDropView>(window);
  ASSERT_TRUE(keys && pad && drop);
  // The rect matches the at(0, 50, 400, 100) given in the bundle.
  EXPECT_EQ(pad->geometry(), QRect(0, 50, 400, 100));
  EXPECT_NE(dynamic_cast<QtVideoView*>(window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).last()), nullptr)
      << "the view made last lies on top";

  QTest::keyClick(keys, Qt::Key_Space);
  // 'x' is not in the view's keys, so it sends nothing; only space and r appear below.
  QTest::keyClick(keys, 'x');
  QTest::keyClick(keys, 'r');
  // The expected fx values 0.25 and 0.75 are the x positions 100 and 300 divided by the pad's
  // 400-pixel width. The zoom delta of 0.1 and the Ctrl+wheel both give a scale of 1.1.
  zvtest::pinchStep(*pad, Qt::BeginNativeGesture, 100);
  zvtest::pinchStep(*pad, Qt::ZoomNativeGesture, 100, 0.1);
  zvtest::pinchStep(*pad, Qt::EndNativeGesture, 100);
  zvtest::wheel(*pad, {}, {0, 120}, Qt::NoScrollPhase, Qt::ControlModifier, 300);
  // The expected dx values 0.125 and -0.25 are the horizontal deltas 50 and -100 divided by 400.
  zvtest::wheel(*pad, {50, 4}, {50, 4}, Qt::ScrollUpdate);
  zvtest::wheel(*pad, {-100, 0}, {-100, 0}, Qt::ScrollUpdate);

  // A per-process folder keeps concurrent runs from sharing files.
  const fs::path folder = fs::path(::testing::TempDir()) / ("zv-views-bundle-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "take.wav") << "RIFF";
  std::ofstream(folder / "score.pdf") << "%PDF";
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((folder / "take.wav").string())),
                QUrl::fromLocalFile(QString::fromStdString((folder / "score.pdf").string()))});
  ASSERT_TRUE(zvtest::dragAndDrop(*drop, mime));

  // Eight lines: ready, two keys, two zooms, two scrolls and one drop.
  ASSERT_TRUE(console.waitForCount(8));
  std::vector<std::string> lines = console.lines();
  for (const std::string& line : lines) std::printf("  %s\n", line.c_str());  // the received values, for the record
  // The drop line is checked separately because the order of its two files may vary.
  const std::string dropped = lines.back();
  lines.pop_back();
  EXPECT_EQ(lines, (std::vector<std::string>{"views ready", "onKey {\"key\":\"space\"}", "onKey {\"key\":\"r\"}",
                                             "onZoom {\"scale\":1.1,\"fx\":0.25}", "onZoom {\"scale\":1.1,\"fx\":0.75}",
                                             "onScroll {\"dx\":0.125}", "onScroll {\"dx\":-0.25}"}));
  // In the order the two loads finished.
  const std::string take = "{\"path\":\"" + (folder / "take.wav").string() + "\",\"name\":\"take.wav\"}";
  const std::string score = "{\"path\":\"" + (folder / "score.pdf").string() + "\",\"name\":\"score.pdf\"}";
  EXPECT_TRUE(dropped == "onDropFiles {\"files\":[" + take + "," + score + "]}" ||
              dropped == "onDropFiles {\"files\":[" + score + "," + take + "]}")
      << dropped;

  window.close();  // a closed window's views send nothing more
  QTest::keyClick(keys, Qt::Key_Space);
  // Gives a stray event time to arrive before the count is checked.
  QTest::qWait(200);
  EXPECT_EQ(console.lines().size(), 8u);

  // Stopping the runtime removes every view it placed in the window.
  runtime->stop();
  EXPECT_TRUE(window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) << "the views went with the runtime";
  fs::remove_all(folder);
}

// Destroying the window first deletes its child views, and the later stop must cope with that.
TEST(NativeViewsInAWindow, AWindowDestroyedFirstTakesItsViewsAlong) {
  auto window = std::make_unique<QWidget>();
  window->show();
  Console console;
  nm::jsc::RuntimeOptions options;
  options.console = [&console](nm::jsc::ConsoleLevel, const std::string& line) { console.add(line); };
  options.views = std::make_shared<arbelune::host::QtViewSurface>(*window);
  nm::jsc::Runtime runtime(std::move(options));
  runtime.addModule([](std::weak_ptr<nm::HostContext> context) {
    QuenlowAudioEnvironment environment;
    environment.views = makeQtViewFactories();
    return QuenlowAudioModule::make(std::move(context), std::move(environment));
  });
  runtime.start(R"(AppRegistry.registerApp('main', () => {
    const keys = NativeViews.create('QuenlowKeysView', {}, {width: 50, height: 50});
    NativeViews.create('QuenlowVideoView', {}, {width: 50, height: 50});
    NativeViews.addListener(keys, 'onKey', () => {});
    console.log('made');
  });)", "views.js");
  ASSERT_TRUE(console.waitForCount(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return find<QtVideoView>(*window) != nullptr; }, kWaitMs));
  window.reset();  // deletes both views with it
  runtime.stop();  // must not delete them again
}

}  // namespace
