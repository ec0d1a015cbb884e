// The audio module's views as widgets, offscreen, driven by the input events
// Qt delivers: the event bodies each view sends, the keys view's focus and
// priority over shortcuts, the drop view on file URLs and on bare data, and
// the video view painting the shared player letter-boxed and following its
// replacement.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modules/quenlow-audio/qt/qt_video_player.h"
#include "modules/quenlow-audio/views/qt/qt_drop_view.h"
#include "modules/quenlow-audio/views/qt/qt_keys_view.h"
#include "modules/quenlow-audio/views/qt/qt_trackpad_view.h"
#include "modules/quenlow-audio/views/qt/qt_video_view.h"
#include "modules/quenlow-audio/zv_temp_dir.h"
#include "platform/notification_center.h"
#include "tests/quenlow-audio/views/synthetic_events.h"

namespace {

namespace fs = std::filesystem;
constexpr int kWaitMs = 5000;

// A shown window holding one view at a fixed size, with every event the
// view declares recorded as "event {json-ish body}".
template <class View>
struct Shown {
  // The view is created as a child of this window, so Qt deletes it along with the window unless a
  // test deletes it first.
  QWidget window;
  // This pointer is not owned here. Deleting it early, as the video test does, also removes it
  // from the window's children, so the window does not delete it a second time.
  View* view;
  // Holds each event the view sent, in the order it was sent, for example onKey {key: "r"}.
  std::vector<std::string> sent;

  // The window is 40 px larger in each direction and the view sits at (20, 20), leaving a 20 px
  // margin on every side; the default 400×100 view gets a 440×140 window. Senders are connected
  // before the window is shown, so anything sent while showing is already recorded.
  explicit Shown(std::vector<std::string> events, QSize size = {400, 100}) {
    window.resize(size.width() + 40, size.height() + 40);
    view = new View(&window);
    view->setGeometry(20, 20, size.width(), size.height());
    for (const std::string& e : events) {
      // The name is captured by value, so each handler keeps its own copy after the loop variable
      // is gone.
      view->senderToConnect(e).connect([this, e](const nm::Object& body) { sent.push_back(e + " " + text(body)); });
    }
    window.show();
    // A failed exposure is recorded as a test failure, but construction still finishes and the
    // test goes on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // Doubles use default stream formatting with 6 significant digits: 1.0 prints as 1 and 1/1.21 as
  // 0.826446. Strings are quoted without escaping. Arrays and objects print as [a, b] and {key:
  // value}, in the order they iterate.
  static std::string text(const nm::Value& v) {
    if (const auto* d = v.getIf<double>()) {
      std::ostringstream s;
      s << *d;
      return s.str();
    }
    if (const auto* s = v.getIf<std::string>()) return "\"" + *s + "\"";
    std::string out;
    if (const auto* a = v.getIf<nm::Array>()) {
      // The separator is left out only while out is still empty, so [1, 2] gets exactly one comma.
      for (const auto& item : *a) out += (out.empty() ? "" : ", ") + text(item);
      return "[" + out + "]";
    }
    for (const auto& [key, item] : *v.getIf<nm::Object>()) out += (out.empty() ? "" : ", ") + key + ": " + text(item);
    return "{" + out + "}";
  }
};

using Lines = std::vector<std::string>;

// ---- keys -------------------------------------------------------------------

TEST(QtKeysView, BarePressesOfListedKeysSendTheirNames) {
  Shown<QtKeysView> shown({"onKey"});
  QtKeysView& view = *shown.view;
  // The view takes the keyboard focus by itself; without that focus none of the key clicks below
  // would reach it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }, kWaitMs)) << "takes the focus once in a window";

  QTest::keyClick(&view, Qt::Key_Space);
  QTest::keyClick(&view, 'r');
  QTest::keyClick(&view, 'm');
  // From here to the repeated Space, none of these presses may send anything. The default list
  // holds only space, r and m.
  QTest::keyClick(&view, 'x');                          // not listed
  QTest::keyClick(&view, 'r', Qt::ControlModifier);     // a modifier is held
  QTest::keyClick(&view, 'm', Qt::AltModifier);
  QTest::keyClick(&view, Qt::Key_Shift);                // a modifier alone
  QTest::keyClick(&view, Qt::Key_Tab);
  // The final true marks the event as an autorepeat. Even though Space is listed, the repeat must
  // send nothing.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
  QApplication::sendEvent(&view, &repeat);              // a held key repeats
  EXPECT_EQ(shown.sent, (Lines{"onKey {key: \"space\"}", "onKey {key: \"r\"}", "onKey {key: \"m\"}"}));

  shown.sent.clear();
  // setKeys replaces the whole list. Matching is case-sensitive, Return and keypad Enter both send
  // "enter", and an e followed by a combining accent is sent as the listed é.
  view.setKeys({"R", "escape", "enter", "backspace", "\u00e9"});
  QTest::keyClick(&view, 'r');                          // lower case is not "R"
  QTest::keyClick(&view, 'R', Qt::ShiftModifier);
  QTest::keyClick(&view, Qt::Key_Escape);
  QTest::keyClick(&view, Qt::Key_Return);
  QTest::keyClick(&view, Qt::Key_Enter, Qt::KeypadModifier);
  QTest::keyClick(&view, Qt::Key_Backspace);
  QKeyEvent composed(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, "e\u0301");
  QApplication::sendEvent(&view, &composed);
  EXPECT_EQ(shown.sent, (Lines{"onKey {key: \"R\"}", "onKey {key: \"escape\"}", "onKey {key: \"enter\"}",
                               "onKey {key: \"enter\"}", "onKey {key: \"backspace\"}", "onKey {key: \"\u00e9\"}"}));
}

// Tab and Shift+Tab move the focus between widgets unless the view lists
// "\t": then they are its keys, and the focus stays for the keys after them.
TEST(QtKeysView, ListedTabIsTheViewsKeyAheadOfFocusTraversal) {
  Shown<QtKeysView> shown({"onKey"});
  // This gives Tab a second focusable widget to move to when the view does not list it.
  auto* other = new QLineEdit(&shown.window);
  other->setGeometry(0, 0, 100, 18);
  other->show();
  QtKeysView& view = *shown.view;
  view.setKeys({"\t", "space"});
  // Focus only moves in the active window, so the window is activated before Tab traversal is
  // checked.
  QApplication::setActiveWindow(&shown.window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&shown.window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }, kWaitMs));

  QTest::keyClick(&view, Qt::Key_Tab);
  // Qt reports Shift+Tab as Backtab; with "\t" listed, it is sent as "\t" too.
  QTest::keyClick(&view, Qt::Key_Backtab, Qt::ShiftModifier);
  QTest::keyClick(&view, Qt::Key_Space);
  EXPECT_EQ(shown.sent, (Lines{"onKey {key: \"\t\"}", "onKey {key: \"\t\"}", "onKey {key: \"space\"}"}));
  EXPECT_TRUE(view.hasFocus());

  shown.sent.clear();
  view.setKeys({"space"});
  // Once "\t" is gone from the list, Tab goes back to focus traversal and the focus moves to the
  // line edit.
  QTest::keyClick(&view, Qt::Key_Tab);
  EXPECT_TRUE(shown.sent.empty());
  EXPECT_TRUE(other->hasFocus()) << "an unlisted Tab still moves the focus on";
}

TEST(QtKeysView, ItsKeysComeBeforeShortcutsButNeverFromAnotherWidget) {
  Shown<QtKeysView> shown({"onKey"});
  auto* field = new QLineEdit(&shown.window);
  field->setGeometry(0, 0, 100, 18);
  field->show();
  int shortcutFired = 0;
  // A window-wide shortcut on R competes with the view's listed r; shortcutFired counts which of
  // the two got each press.
  auto* action = new QAction(&shown.window);
  action->setShortcut(Qt::Key_R);
  QObject::connect(action, &QAction::triggered, [&] { ++shortcutFired; });
  shown.window.addAction(action);
  QApplication::setActiveWindow(&shown.window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&shown.window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown.view->hasFocus(); }, kWaitMs));

  QTest::keyClick(shown.view, 'r');
  EXPECT_EQ(shown.sent, Lines{"onKey {key: \"r\"}"});
  EXPECT_EQ(shortcutFired, 0) << "the view claims its key ahead of the window's shortcut";

  shown.view->setKeys({"space"});
  QTest::keyClick(shown.view, 'r');
  EXPECT_EQ(shortcutFired, 1) << "a key the view does not list stays the shortcut's";

  shown.view->setKeys({"space", "r", "m"});
  field->setFocus();
  QTest::keyClicks(field, " mr");
  // The count stays 1 only because the r sent at the start of this test was never cleared; the
  // three typed characters add nothing.
  EXPECT_EQ(shown.sent.size(), 1u) << "typing into a text field sends nothing";
  EXPECT_EQ(field->text(), " mr");
}

// ---- trackpad ----------------------------------------------------------------

TEST(QtTrackpadView, PinchesSendTheStepFactorAndItsCentre) {
  Shown<QtTrackpadView> shown({"onZoom", "onScroll"});
  QtTrackpadView& view = *shown.view;
  zvtest::pinchStep(view, Qt::BeginNativeGesture, 100);
  // fx is the pinch's x as a share of the 400 px width, clamped to 0..1: 100 gives 0.25, -30 gives
  // 0 and 450 gives 1. The scale is 1 plus the step, so 0.1 gives 1.1. Begin and End send nothing.
  zvtest::pinchStep(view, Qt::ZoomNativeGesture, 100, 0.1);   // a quarter of the width
  zvtest::pinchStep(view, Qt::ZoomNativeGesture, 100, 0.1);   // a steady pinch: the same step again
  zvtest::pinchStep(view, Qt::ZoomNativeGesture, -30, -0.5);  // left of the view
  zvtest::pinchStep(view, Qt::ZoomNativeGesture, 450, 0.25);  // right of it
  zvtest::pinchStep(view, Qt::EndNativeGesture, 450);
  // Each 120-unit notch of Ctrl+wheel zooms by 1.1 around the cursor: at x 200 that is fx 0.5. The
  // two notches back at x 400 give 1/1.21, printed as 0.826446, with fx 1. Neither wheel event
  // sends onScroll.
  zvtest::wheel(view, {}, {0, 120}, Qt::NoScrollPhase, Qt::ControlModifier, 200);  // Ctrl+wheel away
  zvtest::wheel(view, {}, {0, -240}, Qt::NoScrollPhase, Qt::ControlModifier, 400);
  EXPECT_EQ(shown.sent, (Lines{"onZoom {scale: 1.1, fx: 0.25}", "onZoom {scale: 1.1, fx: 0.25}",
                               "onZoom {scale: 0.5, fx: 0}", "onZoom {scale: 1.25, fx: 1}",
                               "onZoom {scale: 1.1, fx: 0.5}", "onZoom {scale: 0.826446, fx: 1}"}));
}

TEST(QtTrackpadView, ScrollingSendsItsHorizontalPartAsAShareOfTheWidth) {
  Shown<QtTrackpadView> shown({"onZoom", "onScroll"});
  QtTrackpadView& view = *shown.view;
  zvtest::wheel(view, {0, 0}, {0, 0}, Qt::ScrollBegin);
  for (const int px : {50, 70, 80}) zvtest::wheel(view, {px, 9}, {px, 9}, Qt::ScrollUpdate);  // 200 px of 400
  zvtest::wheel(view, {0, 0}, {0, 0}, Qt::ScrollEnd);
  // Momentum after the fingers lift is ignored, so no 30/400 = 0.075 is sent.
  zvtest::wheel(view, {30, 0}, {30, 0}, Qt::ScrollMomentum);  // after the fingers lifted
  // Without a pixel delta, the angle delta counts in 120-unit notches of a tenth of the width
  // each, keeping its sign: -120 gives -0.1.
  zvtest::wheel(view, {}, {-120, 0}, Qt::NoScrollPhase);      // a tilted wheel: one notch
  zvtest::wheel(view, {}, {0, 120}, Qt::NoScrollPhase);       // a plain wheel turn
  EXPECT_EQ(shown.sent, (Lines{"onScroll {dx: 0.125}", "onScroll {dx: 0.175}", "onScroll {dx: 0.2}",
                               "onScroll {dx: -0.1}"}))
      << "a plain wheel turn has no horizontal part and sends nothing";
}

TEST(QtTrackpadView, AViewOfZeroWidthSendsNothing) {
  // With zero width there is no share of the width to compute, so neither the pinch nor the scroll
  // may send.
  Shown<QtTrackpadView> shown({"onZoom", "onScroll"}, {0, 100});
  zvtest::pinchStep(*shown.view, Qt::ZoomNativeGesture, 0, 0.2);
  zvtest::wheel(*shown.view, {40, 0}, {40, 0}, Qt::ScrollUpdate);
  EXPECT_TRUE(shown.sent.empty());
}

// ---- drop ------------------------------------------------------------------------

class QtDrop : public ::testing::Test {
 protected:
  // remove_all on a path that does not exist removes nothing and raises no error, so tests that
  // never wrote files tear down the same way.
  void TearDown() override {
    for (const fs::path& folder : dropFolders) fs::remove_all(folder);
    fs::remove_all(files);
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::create_directories(files);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete once write returns.
    std::ofstream(files / name) << bytes;
    return files / name;
  }
  // The delivered files as (path, name), once the delivery has come.
  std::vector<std::pair<std::string, std::string>> delivered(Shown<QtDropView>& shown) {
    // On a timeout the failure is recorded and whatever lastFiles holds is returned, which is
    // empty if nothing came.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.sent.empty(); }, kWaitMs));
    return lastFiles;
  }

  // The process id in the name keeps runs of this test in separate processes from sharing a
  // folder.
  fs::path files = fs::path(::testing::TempDir()) / ("zv-qtdrop-" + std::to_string(::getpid()));
  std::vector<fs::path> dropFolders;
  std::vector<std::pair<std::string, std::string>> lastFiles;

  void connect(QtDropView& view, std::vector<std::string>& sent) {
    // Each delivery replaces lastFiles, so delivered returns only the newest drop. Adding to sent
    // is what ends delivered's wait.
    view.senderToConnect("onDropFiles").connect([this, &sent](const nm::Object& body) {
      lastFiles.clear();
      for (const nm::Value& f : *nm::find(body, "files")->getIf<nm::Array>()) {
        const nm::Object& file = *f.getIf<nm::Object>();
        lastFiles.emplace_back(*nm::find(file, "path")->getIf<std::string>(),
                               *nm::find(file, "name")->getIf<std::string>());
      }
      sent.push_back("onDropFiles");
    });
  }
};

TEST_F(QtDrop, FileUrlsArriveInPlaceAndFoldersAreSkipped) {
  Shown<QtDropView> shown({});
  connect(*shown.view, shown.sent);
  const fs::path take = write("take.wav", "RIFF");
  const fs::path score = write("score.pdf", "%PDF");
  fs::create_directories(files / "a folder");
  QMimeData mime;
  // Two local files, a local folder and a remote URL are offered. Only the two files may come
  // back, under their own paths rather than as copies.
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(take.string())),
                QUrl::fromLocalFile(QString::fromStdString((files / "a folder").string())),
                QUrl::fromLocalFile(QString::fromStdString(score.string())), QUrl("https://example.org/remote.mp3")});
  ASSERT_TRUE(zvtest::dragAndDrop(*shown.view, mime));
  auto got = delivered(shown);
  std::sort(got.begin(), got.end());  // in the order the items finished
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{score.string(), "score.pdf"},
                                                                   {take.string(), "take.wav"}}));
}

TEST_F(QtDrop, BareDataIsCopiedUnderItsSuggestedNameAndTheStagingGoes) {
  Shown<QtDropView> shown({});
  connect(*shown.view, shown.sent);
  QMimeData mime;
  mime.setData("image/png", QByteArray("\x89PNG fake", 9));
  // The URL only supplies a suggested name: its last segment, with the control character dropped,
  // gives cover.png.
  mime.setUrls({QUrl("https://example.org/photos/../cover%0A.png")});
  ASSERT_TRUE(zvtest::dragAndDrop(*shown.view, mime));
  const auto got = delivered(shown);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, "cover.png");
  const fs::path copy = got[0].first;
  // The copy sits two levels below a zv-drop- folder in the temporary directory, and that folder
  // is handed to TearDown to remove.
  dropFolders.push_back(copy.parent_path().parent_path());
  EXPECT_EQ(copy.parent_path().parent_path().parent_path(), fs::path(zvTempDir()));
  EXPECT_EQ(copy.parent_path().parent_path().filename().string().rfind("zv-drop-", 0), 0u);
  std::ifstream in(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\x89PNG fake", 9));
  // No zv-stage- entry may remain once the files are delivered.
  for (const auto& entry : fs::directory_iterator(zvTempDir())) {
    EXPECT_NE(entry.path().filename().string().rfind("zv-stage-", 0), 0u) << "left behind: " << entry.path();
  }
}

TEST_F(QtDrop, ADragWithNothingToOfferIsRefused) {
  Shown<QtDropView> shown({});
  connect(*shown.view, shown.sent);
  QMimeData empty;
  // With nothing on offer, the drop is refused and no delivery is waited for.
  EXPECT_FALSE(zvtest::dragAndDrop(*shown.view, empty));
}

// ---- video ----------------------------------------------------------------------

// 1 s of solid red at 64×36 (16:9), made once by the ffmpeg command.
const std::string& redClip() {
  // The static local is initialised once, on the first call. If the ffmpeg command fails, the path
  // is empty and the video test stops at its first assertion.
  static const std::string path = [] {
    const std::string out = ::testing::TempDir() + "/zv-qtviews-red-" + std::to_string(::getpid()) + ".mp4";
    const std::string command = "ffmpeg -v error -y -f lavfi -i color=c=red:s=64x36:r=10:d=1 -c:v libx264 "
                                "-pix_fmt yuv420p '" + out + "'";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

// The shared player is assigned before the notification is posted, so observers that react to the
// post read the new player.
void replaceSharedPlayer(std::shared_ptr<VideoPlayer> player) {
  zvVideoPlayer() = std::move(player);
  platform::NotificationCenter::shared().post(zvVideoPlayerChanged);
}

// These thresholds allow for colour drift, since yuv420p H.264 does not decode to exact 255, 0, 0.
bool isRed(const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }
bool isBlack(const QColor& c) { return c.red() < 10 && c.green() < 10 && c.blue() < 10; }

TEST(QtVideoView, PaintsTheSharedPlayerLetterBoxedAndFollowsItsReplacement) {
  ASSERT_FALSE(redClip().empty()) << "the ffmpeg command could not make the clip";
  // Because it is static, the pausedPlayer lambda can use the factory without capturing it.
  static VideoPlayerFactory factory = makeQtVideoPlayerFactory();
  Shown<QtVideoView> first({}, {200, 200});
  const auto pixel = [](QWidget& w, int x, int y) { return w.grab().toImage().pixelColor(x, y); };
  EXPECT_TRUE(isBlack(pixel(*first.view, 100, 100))) << "black without a player";

  // Sought half-way and never played, as an attach to a stopped transport leaves it.
  const auto pausedPlayer = [] {
    auto made = factory(redClip());
    // Seeking to 0.5 lands half-way through the 1 s clip.
    made->seek(0.5, 0, 0);
    return made;
  };
  auto player = pausedPlayer();
  replaceSharedPlayer(player);
  Shown<QtVideoView> second({}, {200, 200});  // made after the player: binds at once
  for (QtVideoView* view : {first.view, second.view}) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return isRed(pixel(*view, 100, 100)); }, kWaitMs));
    // 16:9 in a square: 200×112 in the middle, black above and below.
    EXPECT_EQ(QtVideoView::fittedRect({64, 36}, view->rect()), QRect(0, 44, 200, 112));
    EXPECT_TRUE(isBlack(pixel(*view, 100, 20)));
    EXPECT_TRUE(isBlack(pixel(*view, 100, 180)));
    // x 5 is red, which shows the picture reaches the left edge.
    EXPECT_TRUE(isRed(pixel(*view, 5, 60)));
  }

  // This drops the test's own reference, so once the next line runs nothing in the test holds this
  // player.
  player.reset();
  replaceSharedPlayer(nullptr);
  // No wait is needed here: grab() renders the view when called, and the cleared player must
  // already be gone from it.
  EXPECT_TRUE(isBlack(pixel(*first.view, 100, 100))) << "cleared: black again";
  EXPECT_TRUE(isBlack(pixel(*second.view, 100, 100)));

  delete second.view;  // its observer goes with it
  // Only the first view is still observing, and it must rebind to the new player.
  replaceSharedPlayer(pausedPlayer());
  ASSERT_TRUE(QTest::qWaitFor([&] { return isRed(pixel(*first.view, 100, 100)); }, kWaitMs));
  // This leaves the shared player empty for any test that runs after this one.
  replaceSharedPlayer(nullptr);
}

}  // namespace
