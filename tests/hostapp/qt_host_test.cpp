// The Qt side of the host: the rendered menu bar and the main queue on the
// GUI thread.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <atomic>
#include <thread>

#include "host/app_delegate.h"
#include "host/menu_builder.h"
#include "host/qt_main_queue.h"
#include "host/qt_menu_bar.h"
#include "host/mac_window_style.h"
#include "host/qt_window.h"

namespace arbelune::testing {
namespace {

// Flattens a menu bar into comparable text. Each top-level title becomes one row, and each item of
// its menu is indented two spaces, with its shortcut text in brackets and its data map appended as
// " key=value" pairs. Separators become "  ---".
std::vector<std::string> rendered(QMenuBar& bar) {
  std::vector<std::string> rows;
  for (QAction* top : bar.actions()) {
    rows.push_back(top->text().toStdString());
    for (QAction* a : top->menu()->actions()) {
      if (a->isSeparator()) {
        rows.push_back("  ---");
        continue;
      }
      std::string data;
      const QVariantMap map = a->data().toMap();
      // QVariantMap iterates in key order, so the pairs come out sorted by key; for example, a
      // data map {ui: "settings"} appends " ui=settings".
      for (auto it = map.begin(); it != map.end(); ++it) data += " " + (it.key() + "=" + it.value().toString()).toStdString();
      rows.push_back("  " + a->text().toStdString() + " [" + a->shortcut().toString().toStdString() + "]" + data);
    }
  }
  return rows;
}

// The model is the system menu bar plus the host's own menus, built for MenuSystem::Main and
// rendered with a key handler that does nothing. Shortcuts appear as QKeySequence text such as
// "Ctrl+W", and an item without one shows "[]".
TEST(QtMenuBar, RenderedForLinux) {
  host::Menu model = host::systemMenuBar();
  host::MenuBuilder builder(host::MenuSystem::Main, model);
  host::addHostMenus(builder);
  QMenuBar bar;
  host::renderMenuBar(model, bar, [](const host::KeyCommand&) {});
  const std::vector<std::string> expected = {
      "File", "  Close [Ctrl+W]", "  ---", "  Quit Arbelune [Ctrl+Q]",
      "Edit", "  Undo [Ctrl+Z]", "  Redo [Ctrl+Shift+Z]", "  Cut [Ctrl+X]", "  Copy [Ctrl+C]", "  Paste [Ctrl+V]",
      "  Select All [Ctrl+A]", "  ---", "  Settings\u2026 [Ctrl+,] ui=settings",
      "View", "  Go to Metronome [Ctrl+1] ui=section.Home", "  Go to Tuner [Ctrl+2] ui=section.Tuner",
      "  Go to Scores [Ctrl+3] ui=section.Scores", "  Go to Play Along [Ctrl+4] ui=section.Recording",
      "  Go to Recordings [Ctrl+5] ui=section.Projects", "  Go to Journal [Ctrl+6] ui=section.Journal",
      "  Go to Piano [Ctrl+7] ui=section.Piano", "  Go to Stats [Ctrl+8] ui=section.Stats", "  ---",
      "  Enter Full Screen [Meta+Ctrl+F]",
      "Metronome", "  Start / Stop [Ctrl+\\] k=metToggle", "  Faster [Ctrl+=] k=metFaster",
      "  Slower [Ctrl+-] k=metSlower", "  Tempo +1 [Ctrl+Up] k=tempoUpArrow",
      "  Tempo \u22121 [Ctrl+Down] k=tempoDownArrow",
      "Window", "  Minimize [Ctrl+M]",
      "Help", "  Arbelune Help []",
  };
  // The whole list is compared, so any item that is added, dropped, renamed or moved fails the
  // test.
  EXPECT_EQ(rendered(bar), expected);
}

// Everything a test posts must run on the GUI thread, in deadline order.
// The styled window as drawn: the content area shows the window colour
// (0.039, 0.039, 0.047), not the toolkit's default or an unpainted area.
TEST(QtWindow, StyledContentShowsTheWindowColour) {
  host::QtWindow window;
  bool minimumApplied = false;
  host::applyWindowStyle(&window, minimumApplied);
  // The widget is rendered into an image without needing a display; its centre pixel lies in the
  // content area, away from the menu bar and the edges.
  const QImage image = window.widget().grab().toImage();
  ASSERT_FALSE(image.isNull());
  const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
  // Scaled to 8 bits, 0.039 × 255 ≈ 9.9 and 0.047 × 255 ≈ 12.0, which give (10, 10, 12). On
  // failure the hex name of the sampled colour is printed.
  EXPECT_EQ(centre, QColor(10, 10, 12)) << centre.name().toStdString();
}

// Pop-up menus are windows of their own: they must be as dark as the window.
TEST(QtWindow, ItsMenusArePaintedInTheDarkStyleToo) {
  host::QtWindow window;
  bool minimumApplied = false;
  host::applyWindowStyle(&window, minimumApplied);
  host::Menu model = host::systemMenuBar();
  host::MenuBuilder builder(host::MenuSystem::Main, model);
  host::addHostMenus(builder);
  // The menus are rendered into the styled window's own menu bar, so the pop-up is a child of the
  // styled window.
  host::renderMenuBar(model, *window.widget().menuBar(), [](const host::KeyCommand&) {});
  QMenu* metronome = nullptr;
  for (QAction* top : window.widget().menuBar()->actions()) {
    if (top->text() == "Metronome") metronome = top->menu();
  }
  ASSERT_NE(metronome, nullptr);
  metronome->popup(QPoint(0, 0));
  // The grab only shows the painted menu once the pop-up window is exposed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(metronome));
  const QImage image = metronome->grab().toImage();
  // The sample is 2 pixels in from the left and 3 up from the bottom, in the menu's margin, away
  // from its rows. Lightness runs from 0 to 255, so below 60 means dark.
  const QColor background = image.pixelColor(2, image.height() - 3);
  EXPECT_LT(background.lightness(), 60) << background.name().toStdString();
  EXPECT_EQ(metronome->palette().color(QPalette::WindowText), QColor(Qt::white));
  // The pop-up is hidden before the window and the menu bar are destroyed.
  metronome->hide();
}

TEST(QtMainQueue, RunsOnTheGuiThreadInOrder) {
  auto queue = host::makeQtMainQueue();
  std::vector<std::string> ran;
  std::atomic<bool> allOnGui{true};
  // Each note returns a task that copies `what` and records both its name and whether it ran on
  // the queue's own thread. `ran` is a plain vector, so only tasks run on that one thread write to
  // it.
  auto note = [&](std::string what) {
    return [&, what] {
      allOnGui = allOnGui && queue->isCurrent();
      ran.push_back(what);
    };
  };
  // The tasks are queued out of order: "late" after 30 ms, "first" at once, then "soon" after 5
  // ms.
  queue->postAfter(std::chrono::milliseconds(30), note("late"));
  queue->post(note("first"));
  queue->postAfter(std::chrono::milliseconds(5), note("soon"));
  std::thread other([&] {
    EXPECT_FALSE(queue->isCurrent());
    // sync can only return while the main thread spins the event loop in qWaitFor below, so the
    // join has to come after that wait.
    queue->sync(note("synced from another thread"));  // returns only once it ran on the GUI thread
    queue->post(note("from another thread"));
  });
  auto timer = queue->makeTimer();
  int ticks = 0;
  timer->setHandler([&] {
    // The handler cancels its own timer on the third tick, so the tick count stays at 3.
    if (++ticks == 3) timer->cancel();
  });
  // Ticks start after 1 ms and repeat every 2 ms.
  timer->schedule(std::chrono::milliseconds(1), std::chrono::milliseconds(2), {});
  timer->resume();
  // qWaitFor processes Qt events while it polls, which is what runs the queued tasks and the timer
  // on this thread. It waits up to 10 seconds for all five tasks and three ticks.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran.size() == 5 && ticks == 3; }, 10000));
  other.join();
  EXPECT_TRUE(allOnGui);
  ASSERT_EQ(ran.size(), 5u);
  // "first" had no delay and was queued before the other thread started.
  EXPECT_EQ(ran.front(), "first");
  // Delayed work keeps its deadlines' order; the other thread's post may land on either side of "late".
  const auto at = [&](const char* what) { return std::find(ran.begin(), ran.end(), what); };
  EXPECT_LT(at("soon"), at("late"));
  // The other thread issues its post only after sync has returned, so the synced task always runs
  // first.
  EXPECT_LT(at("synced from another thread"), at("from another thread"));
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace arbelune::testing
