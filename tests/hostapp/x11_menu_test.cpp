// The menu bar on a real X display with a window manager, used as a person
// uses it: the pixels of an open menu as the screen shows them, and the
// keyboard after a menu opened with the mouse is closed with Escape.
// ARBELUNE_GRAB_DIR, when set, receives the grabs as PNG files.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/mac_window_style.h"
#include "host/menu_builder.h"
#include "host/qt_menu_bar.h"
#include "host/qt_window.h"
#include "tests/command_run.h"
#include "tests/hostapp/virtual_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void keepGrab(const QImage& image, const std::string& name) {
  if (const char* dir = std::getenv("ARBELUNE_GRAB_DIR"); dir && *dir) {
    image.save(QString::fromStdString((fs::path(dir) / name).string()));
  }
}

std::string xdotool(const std::string& args) { return runCommand("xdotool " + args + " 2>&1").output; }

// Real pointer input, through the X server, at a point of a widget.
void clickAt(const QWidget& widget, QPoint local) {
  const QPoint at = widget.mapToGlobal(local);
  xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
}

QMenu* menuTitled(QMenuBar& bar, const QString& title) {
  for (QAction* top : bar.actions()) {
    if (top->text() == title) return top->menu();
  }
  return nullptr;
}

// The application's window, styled and with its menu bar, as `arbelune` shows it.
struct StyledWindow {
  arbelune::host::QtWindow window;
  StyledWindow() {
    bool minimumApplied = false;
    arbelune::host::applyWindowStyle(&window, minimumApplied);
    arbelune::host::Menu model = arbelune::host::systemMenuBar();
    arbelune::host::MenuBuilder builder(arbelune::host::MenuSystem::Main, model);
    arbelune::host::addHostMenus(builder);
    arbelune::host::renderMenuBar(model, bar(), [](const arbelune::host::KeyCommand&) {});
  }
  QMenuBar& bar() { return *window.widget().menuBar(); }
};

// The brightest pixel of a menu row: its text, on the dark menu background.
int brightestIn(const QImage& image, QRect row) {
  int brightest = 0;
  row = row.adjusted(2, 2, -2, -2).intersected(image.rect());
  for (int y = row.top(); y <= row.bottom(); ++y) {
    for (int x = row.left(); x <= row.right(); ++x) brightest = std::max(brightest, image.pixelColor(x, y).lightness());
  }
  return brightest;
}

// Disabled commands (the editing ones, which belong to the application's
// own views) must read as dimmer than the enabled ones, not brighter: no
// white text, no etched outline in a light colour.
TEST(X11Menus, DisabledCommandsAreDrawnDimmerThanEnabledOnes) {
  StyledWindow styled;
  QMenuBar& bar = styled.bar();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&styled.window.widget()));
  QMenu* edit = menuTitled(bar, "Edit");
  ASSERT_NE(edit, nullptr);

  clickAt(bar, bar.actionGeometry(edit->menuAction()).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->isVisible(); }, 5000)) << "a click on the title opens the menu";
  QTest::qWait(300);
  const QRect shown = edit->geometry();
  const QImage grab = QGuiApplication::primaryScreen()
                          ->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height())
                          .toImage();
  keepGrab(grab, "edit-menu.png");
  edit->hide();

  int dimmestEnabled = 255;
  int brightestDisabled = 0;
  const int background = grab.pixelColor(2, grab.height() - 3).lightness();
  for (QAction* a : edit->actions()) {
    if (a->isSeparator()) continue;
    const int text = brightestIn(grab, edit->actionGeometry(a));
    SCOPED_TRACE(a->text().toStdString() + ": " + std::to_string(text));
    EXPECT_GT(text, background + 40) << "the row shows its title";
    if (a->isEnabled()) dimmestEnabled = std::min(dimmestEnabled, text);
    if (!a->isEnabled()) brightestDisabled = std::max(brightestDisabled, text);
  }
  EXPECT_LT(brightestDisabled + 60, dimmestEnabled)
      << "brightest disabled text " << brightestDisabled << ", dimmest enabled text " << dimmestEnabled;
}

// Alt alone hands the keyboard to the menu bar; its active title must show
// that, or the keys seem to go nowhere.
TEST(X11Menus, TheMenuBarShowsTheTitleThatHoldsTheKeyboard) {
  StyledWindow styled;
  QMenuBar& bar = styled.bar();
  // The content that has the keyboard, as the keys view has it in the application.
  auto* content = new QWidget(styled.window.widget().centralWidget());
  content->setFocusPolicy(Qt::StrongFocus);
  content->show();
  content->setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&styled.window.widget()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return content->hasFocus(); }, 5000));

  xdotool("key alt");
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar.hasFocus(); }, 5000)) << "Alt gives the menu bar the keyboard";
  QTest::qWait(200);
  const QRect title(bar.mapToGlobal(bar.actionGeometry(bar.actions().front()).topLeft()),
                    bar.actionGeometry(bar.actions().front()).size());
  const QImage grab =
      QGuiApplication::primaryScreen()->grabWindow(0, title.x(), title.y(), title.width(), title.height()).toImage();
  keepGrab(grab, "menu-bar-title-after-alt.png");
  const QColor highlight = bar.palette().color(QPalette::Highlight);
  int highlighted = 0;
  for (int y = 0; y < grab.height(); ++y) {
    for (int x = 0; x < grab.width(); ++x) highlighted += grab.pixelColor(x, y) == highlight;
  }
  EXPECT_GT(highlighted, grab.width() * grab.height() / 3) << "the first title is drawn highlighted";
  xdotool("key Escape");
  EXPECT_TRUE(QTest::qWaitFor([&] { return content->hasFocus(); }, 5000)) << "Escape gives the keyboard back";
}

// The largest magnitude of any sample in an audio file; 0 without one.
float peakOf(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return 0;
  std::vector<float> samples(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

struct TempFolder {
  fs::path path;
  TempFolder() {
    char made[] = "/tmp/arbelune-x11-XXXXXX";
    if (mkdtemp(made)) path = made;
  }
  ~TempFolder() {
    if (!path.empty()) fs::remove_all(path);
  }
};

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The visible windows of a process: its main window, and a menu while one is open.
int visibleWindows(pid_t pid) {
  const std::string ids = xdotool("search --onlyvisible --pid " + std::to_string(pid));
  return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
}

// `arbelune` under the window manager: a menu opened with the mouse and
// closed with one Escape leaves the keyboard with the window's content, so
// the next space bar starts the metronome, which the null device records.
TEST(X11Menus, AfterEscapeClosesAMenuTheSpaceBarReachesTheContent) {
  TempFolder work;
  ASSERT_FALSE(work.path.empty());
  const fs::path log = work.path / "log", output = work.path / "out.wav";
  hosttest::Child app({"sh", "-c",
                       "ARBELUNE_AUDIO_BACKEND=null ARBELUNE_NULL_OUTPUT='" + output.string() +
                           "' DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus exec '" ARBELUNE
                           "' --bundle '" BUNDLE_DIR "/space_starts_metronome.js' >'" +
                           log.string() + "' 2>&1"});
  ASSERT_TRUE(app.running());
  const auto waitUntil = [](auto&& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    return done();
  };
  EXPECT_TRUE(waitUntil([&] { return readText(log).find("ready") != std::string::npos; }, 20s)) << readText(log);
  ASSERT_TRUE(waitUntil([&] { return visibleWindows(app.pid()) == 1; }, 10s));
  const std::string window = xdotool("search --onlyvisible --pid " + std::to_string(app.pid()));

  // The first title of the menu bar, at the top left of the window.
  xdotool("mousemove --window " + window.substr(0, window.find('\n')) + " 20 10 click 1");
  EXPECT_TRUE(waitUntil([&] { return visibleWindows(app.pid()) == 2; }, 5s)) << "the click opens a menu";
  xdotool("key Escape");
  EXPECT_TRUE(waitUntil([&] { return visibleWindows(app.pid()) == 1; }, 5s)) << "one Escape closes it";
  xdotool("key space");

  EXPECT_EQ(app.waitForExit(20s), 0) << "the space bar did not reach the keys view\n" << readText(log);
  EXPECT_NE(readText(log).find("space: metronome started"), std::string::npos) << readText(log);
  EXPECT_GT(peakOf(output), 0.1f) << "the null device recorded the metronome's clicks";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Before the application object, which connects to the display.
  hosttest::VirtualDisplay display;
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
