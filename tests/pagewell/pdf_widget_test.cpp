// The viewer in a widget, as the host makes it: pages painted from renders
// that arrive later, and the user's mouse, wheel, touchpad and touch input
// turned into the component's messages.

#include <gtest/gtest.h>

#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <functional>

#include "pagewell/pgw_pdf_view_manager.h"
#include "pagewell/qt/pdf_views.h"
#include "pdf_fixture.h"
#include "qt_wait.h"

namespace {

using pagewell::qt::ComponentPdfView;
using pagewell::testing::FixtureFolder;
using pagewell::testing::waitFor;
using pagewell::testing::viewerDocument;
using Messages = std::vector<std::string>;


bool isWhite(QColor c) { return c.red() > 250 && c.green() > 250 && c.blue() > 250; }

struct PdfWidget : ::testing::Test {
  FixtureFolder folder;
  // The parent widget of each view; at 500 × 700 it is larger than the 400 × 600 geometry given to
  // the view, so the whole view is exposed.
  QWidget window;
  nm::ViewDef def = pagewell::qt::pdfViewComponent();
  std::unique_ptr<ComponentPdfView> view;
  // Holds the "message" string of each "change" body in the order it arrives; tests clear it
  // before the steps they check.
  Messages messages;

  void SetUp() override { window.resize(500, 700); }

  // Made, given props and placed as the host's view manager does it; by
  // default this waits until the first page has filled in.
  void open(const std::string& path, nm::Object more = {}, bool waitForPages = true) {
    // The view is replaced on each call, so a test can call open a second time to reload with
    // other props.
    view.reset(static_cast<ComponentPdfView*>(def.make(&window).release()));
    // The listener is connected before any props are applied, so "loadComplete" from the first
    // load is already captured; the first test reads it as messages.at(0).
    view->senderToConnect("change").connect([this](const nm::Object& body) {
      messages.push_back(*nm::find(body, "message")->getIf<std::string>());
    });
    // The defaults make scale 1 the minimum and 3 the maximum. The test of scale changes relies on
    // these bounds.
    nm::Object props = {{"path", path},       {"page", 1},
                        {"scale", 1},         {"minScale", 1},
                        {"maxScale", 3},      {"enableAnnotationRendering", true},
                        {"fitPolicy", 0},     {"spacing", 10},
                        {"enableDoubleTapZoom", true}, {"showsVerticalScrollIndicator", true},
                        {"scrollEnabled", true}};
    // A test's own entries go after the defaults, so a key given in `more` follows its default in
    // the list. Tests such as the one that turns off annotation rendering rely on that later entry
    // taking effect.
    for (auto& entry : more) props.push_back(std::move(entry));
    // prepareProps returns a step that applies the props to a given view, and it is applied here
    // at once.
    def.prepareProps(props)(*view);
    // 400 points across a 200-point-wide page with fit policy 0 gives the 2 pixels per point that
    // the tests' page coordinates assume.
    view->setGeometry(0, 0, 400, 600);
    window.show();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Passing false lets a test look at frames painted before the first page has finished
    // rendering.
    if (waitForPages) {
      ASSERT_TRUE(waitFor([&] { return rendered(); })) << "the first page never filled in";
    }
  }
  void openViewer(nm::Object more = {}) { open(folder.writeDocument("viewer.pdf", viewerDocument()), more); }
  bool rendered() {
    // The counters describe the last painted frame, so a synchronous repaint comes first;
    // otherwise the check would read a stale frame.
    view->repaint();
    return view->pagesWaitingLastFrame() == 0 && view->framesPainted() > 0;
  }
  pagewell::PdfView& pdfView() { return view->component().pdfView(); }
  // Maps a point in the page's own space to view pixels through the current scale, and truncates
  // it to whole pixels.
  QPoint onPage(int page, pagewell::Point p) {
    const auto at = pdfView().convertFromPage(p, page);
    return QPoint(int(at.x), int(at.y));
  }
  // As a mouse sends it: press, release, then the second press as a double click, and its release.
  void doubleClick(QPoint at) {
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at);
  }
  bool received(const std::string& message) {
    // The message may appear anywhere in the list after up to 2 seconds of waiting, so other
    // messages and their order do not matter.
    return waitFor([&] { return std::find(messages.begin(), messages.end(), message) != messages.end(); }, 2000);
  }
};

TEST_F(PdfWidget, PagesFillInFromRendersAndShowTheirAnnotationsAsAsked) {
  openViewer();
  // Only the first 15 characters are compared: the kind of message and a page count of 3. The rest
  // carries sizes and the outline.
  EXPECT_EQ(messages.at(0).substr(0, 15), "loadComplete|3|");
  QImage shot = view->grab().toImage();
  // Fit width: 2 pixels per point. The grey square sits at the page's bottom left, the red one at (50..100).
  const QPoint square = onPage(0, {5, 5});
  EXPECT_EQ(shot.pixelColor(square), QColor(128, 128, 128));
  EXPECT_EQ(shot.pixelColor(onPage(0, {75, 75})), QColor(Qt::red));
  // A blank spot on the page, away from both squares and the text.
  EXPECT_TRUE(isWhite(shot.pixelColor(onPage(0, {30, 150}))));

  // Reopening replaces the view and again waits for the first page, so this shot is of a finished
  // render without annotations.
  openViewer({{"enableAnnotationRendering", false}});
  shot = view->grab().toImage();
  EXPECT_TRUE(isWhite(shot.pixelColor(onPage(0, {75, 75})))) << "the render threads draw no hidden annotation";
}

TEST_F(PdfWidget, PaintingNeverWaitsForARender) {
  openViewer();
  // No tile exists yet at this scale, so the following repaint has to go out without them.
  pdfView().setScaleFactor(5);  // a scale nothing has been rendered at
  view->repaint();
  // Pages still waiting in the frame just painted show that the repaint returned without blocking
  // on the render.
  EXPECT_GT(view->pagesWaitingLastFrame(), 0) << "the frame went out before its tiles";
  // The missing tiles then arrive on their own, and a later frame is complete.
  EXPECT_TRUE(waitFor([&] { return rendered(); }));
}

TEST_F(PdfWidget, APageSlowToDrawShowsWhatItHasDrawnMeanwhile) {
  pagewell::testing::FixturePage slow;
  // This many curves keeps the render busy long enough for partial output to be caught on screen.
  slow.curves = 150000;  // seconds to draw
  // The page may not finish for a long time, so open must not wait for it.
  open(folder.writePdf("slow.pdf", {slow}), {}, false);
  // The page's frame is rounded out to whole pixels and clipped to the view, so the copy below
  // only ever covers visible page area.
  const QRect page = QRectF(pdfView().pageFrame(0).x, pdfView().pageFrame(0).y, pdfView().pageFrame(0).width,
                            pdfView().pageFrame(0).height)
                         .toAlignedRect()
                         .intersected(view->rect());
  int inkWhileDrawing = -1;
  ASSERT_TRUE(waitFor([&] {
    view->repaint();
    // If the render completes before any ink is seen, the loop stops with inkWhileDrawing at -1 or
    // 0, and the expectation below fails.
    if (view->pagesWaitingLastFrame() == 0) return true;  // finished first: fails below
    // A blank page in the frame means no partial output has reached it yet, so polling continues.
    if (view->pagesBlankLastFrame() > 0) return false;
    const QImage shot = view->grab().toImage().copy(page);
    inkWhileDrawing = 0;
    // Sampling every second pixel in each direction is enough to spot ink and keeps each poll
    // cheap.
    for (int y = 0; y < shot.height(); y += 2) {
      for (int x = 0; x < shot.width(); x += 2) inkWhileDrawing += !isWhite(shot.pixelColor(x, y));
    }
    return inkWhileDrawing > 0;
  }, 60000));
  EXPECT_GT(inkWhileDrawing, 0) << "the page showed its curves drawn so far before it was done";
}

TEST_F(PdfWidget, MouseAndWheelReachTheComponent) {
  openViewer();
  messages.clear();
  // A single click on the link is expected to produce both the link report and a single tap.
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, onPage(0, {50, 110}));
  EXPECT_TRUE(received("linkPressed|https://example.com/a?b=1"));
  EXPECT_TRUE(received("pageSingleTap|1|200.000000|380.000000"));

  // A drag across the line of text selects it.
  QTest::mousePress(view.get(), Qt::LeftButton, {}, onPage(0, {21, 255}));
  // The move in the middle makes the drag pass through the line rather than jump to its end.
  QTest::mouseMove(view.get(), onPage(0, {90, 255}));
  QTest::mouseMove(view.get(), onPage(0, {150, 255}));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, onPage(0, {150, 255}));
  EXPECT_TRUE(received("textSelected|Hello page one | with bar"));

  // A double click clears the selection and steps the scale from 1 to the middle value, 2.
  doubleClick({200, 300});
  EXPECT_TRUE(received("textSelectionCleared"));
  EXPECT_TRUE(received("scaleChanged|2.000000"));

  messages.clear();
  const double before = pdfView().scrollView().contentOffset.y;
  // An angle delta of -240 is two notches of 120 downward.
  QWheelEvent down({200, 300}, view->mapToGlobal(QPointF(200, 300)), {}, {0, -120 * 2}, Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.get(), &down);
  // Two notches at 60 points each move the offset by 120.
  EXPECT_DOUBLE_EQ(pdfView().scrollView().contentOffset.y, before + 120) << "60 points a notch";
  // With Control held, the wheel zooms instead of scrolling. One notch out divides by 1.1, so 2
  // becomes 1.818182.
  QWheelEvent zoom({200, 300}, view->mapToGlobal(QPointF(200, 300)), {}, {0, -120}, Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.get(), &zoom);
  EXPECT_TRUE(received("scaleChanged|1.818182")) << "a notch down zooms out by 1.1 (from 2)";
}

// One message per change of the scale, whichever gesture makes it, and none
// for a gesture that leaves the scale where it was (at either bound).
TEST_F(PdfWidget, EachGestureSendsOneScaleChangeAndNoneWithoutAChange) {
  openViewer();  // scale 1 is the minimum, 3 the maximum
  // A fit that single precision cannot hold (390 / 200 points), so that
  // scales computed back from the document view's factor are not exact.
  view->setGeometry(0, 0, 390, 600);
  // 1.95 cannot be held exactly as a float. Scales divided back out of the view's factor therefore
  // come out slightly inexact unless they are reported from the value that was set.
  ASSERT_FLOAT_EQ(view->component().fixScaleFactor(), 1.95f);
  // Positive eighths zoom in, and 120 is one notch.
  const auto notch = [&](int eighths) {
    QWheelEvent wheel({200, 300}, view->mapToGlobal(QPointF(200, 300)), {}, {0, eighths}, Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &wheel);
  };
  // Each zoom step multiplies the scale by one plus its value. From 1, steps 0.2 and 0.25 give 1.2
  // and then 1.2 × 1.25 = 1.5.
  const auto pinch = [&](std::vector<double> steps) {
    const QPointF at(200, 300);
    std::vector<std::pair<Qt::NativeGestureType, double>> events{{Qt::BeginNativeGesture, 0}};
    for (double step : steps) events.emplace_back(Qt::ZoomNativeGesture, step);
    events.emplace_back(Qt::EndNativeGesture, 0);
    for (auto [type, value] : events) {
      QNativeGestureEvent gesture(type, QPointingDevice::primaryPointingDevice(), 2, at, at, view->mapToGlobal(at),
                                  value, {}, 0);
      QApplication::sendEvent(view.get(), &gesture);
    }
  };
  // The rows run in order, and each starts at the scale the row before left behind. The scale goes
  // 1, 1.1, 1, stays at 1, then 2 and 3, stays at 3 twice, then 1, and finally 1.2 and 1.5.
  const struct {
    const char* gesture;
    std::function<void()> act;
    Messages sent;
  } rows[] = {
      {"Ctrl+wheel notch in", [&] { notch(120); }, {"scaleChanged|1.100000"}},
      {"Ctrl+wheel notch out", [&] { notch(-120); }, {"scaleChanged|1.000000"}},
      {"Ctrl+wheel notch out at the minimum", [&] { notch(-120); }, {}},
      {"double click to the middle", [&] { doubleClick({200, 300}); }, {"scaleChanged|2.000000"}},
      {"double click to the maximum", [&] { doubleClick({200, 300}); }, {"scaleChanged|3.000000"}},
      {"Ctrl+wheel notch in at the maximum", [&] { notch(120); }, {}},
      {"touchpad pinch in at the maximum", [&] { pinch({0.2}); }, {}},
      {"double click back to the minimum", [&] { doubleClick({200, 300}); }, {"scaleChanged|1.000000"}},
      {"touchpad pinch in two steps", [&] { pinch({0.2, 0.25}); }, {"scaleChanged|1.200000", "scaleChanged|1.500000"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.gesture);
    messages.clear();
    row.act();
    // A single click only counts once the double-tap window has passed, and zooms finish in posted
    // work, so both must be done before messages are read.
    QTest::qWait(400);  // past the double-tap window, and the zoom's posted work
    Messages scales;
    // Double clicks also report a cleared selection, so only scale messages are compared.
    for (const auto& m : messages) {
      if (m.starts_with("scaleChanged")) scales.push_back(m);
    }
    EXPECT_EQ(scales, row.sent);
  }
}

TEST_F(PdfWidget, TouchpadPinchAndTouchTap) {
  openViewer();
  messages.clear();
  const QPointF at(200, 300);
  // One zoom step of 0.5 from scale 1 gives 1 × 1.5 = 1.5.
  for (auto [type, value] : {std::pair{Qt::BeginNativeGesture, 0.0}, {Qt::ZoomNativeGesture, 0.5},
                             {Qt::EndNativeGesture, 0.0}}) {
    QNativeGestureEvent gesture(type, QPointingDevice::primaryPointingDevice(), 2, at, at, view->mapToGlobal(at),
                                value, {}, 0);
    QApplication::sendEvent(view.get(), &gesture);
  }
  EXPECT_TRUE(received("scaleChanged|1.500000"));

  // The touch device is created once and reused for the rest of the process.
  static QPointingDevice* screen = QTest::createTouchDevice();
  QTest::touchEvent(view.get(), screen).press(0, QPoint(100, 100));
  QTest::touchEvent(view.get(), screen).release(0, QPoint(100, 100));
  // The tap is reported only after the double-tap window, so this waits for it to become the last
  // message.
  EXPECT_TRUE(waitFor([&] { return !messages.empty() && messages.back().starts_with("pageSingleTap|1|"); }, 2000));
}

TEST_F(PdfWidget, SinglePageShowsOnePageAndIgnoresTheUser) {
  openViewer({{"singlePage", true}});
  messages.clear();
  // A link click, a double click and a ten-notch scroll: each of these reports something when
  // singlePage is off.
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, onPage(0, {50, 110}));
  doubleClick({200, 300});
  QWheelEvent down({200, 300}, view->mapToGlobal(QPointF(200, 300)), {}, {0, -1200}, Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.get(), &down);
  // Long enough for any delayed single tap or posted zoom to have reported.
  QTest::qWait(500);
  // The streamed front() is evaluated only when the check fails, which is when the list is not
  // empty.
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(pdfView().visiblePages(), std::vector<int>{0});
}

TEST_F(PdfWidget, ScrollIndicatorsFollowTheirProps) {
  // Fit policy 1 at scale 2 makes the content larger than the view in both directions, so both
  // bars have something to scroll.
  openViewer({{"showsHorizontalScrollIndicator", true}, {"showsVerticalScrollIndicator", false}, {"fitPolicy", 1},
              {"scale", 2}});
  // Twice the fitted height: wider and taller than the view, scrollable both ways.
  const auto bars = view->findChildren<QScrollBar*>();
  ASSERT_EQ(bars.size(), 2);
  for (QScrollBar* bar : bars) {
    // Each bar is visible exactly when it is the horizontal one, following the two props.
    EXPECT_EQ(bar->isVisible(), bar->orientation() == Qt::Horizontal) << bar->orientation();
  }
}

TEST(PdfLegacyWidget, ManagerMakesAWidgetThatLoadsButSendsNothing) {
  FixtureFolder folder;
  QWidget window;
  window.resize(500, 700);
  // No host context is given; the factory decides which view the manager makes.
  auto manager = std::make_shared<pagewell::PGWPdfViewManager>(std::weak_ptr<nm::HostContext>(),
                                                               pagewell::qt::makeLegacyPdfView);
  const nm::ModuleDefinition definition = manager->describe();
  const nm::ViewDef& def = definition.views().at(0);
  std::unique_ptr<nm::NativeView> made = def.make(&window);
  // The same made object must be both a QWidget and a PGWPdfView.
  auto* widget = dynamic_cast<QWidget*>(made.get());
  auto* view = dynamic_cast<pagewell::PGWPdfView*>(made.get());
  ASSERT_TRUE(widget && view);
  // JavaScript may listen to the two callbacks the table declares; nothing ever calls them.
  EXPECT_EQ(def.eventNames(), (std::vector<std::string>{"onChange", "onTextSelectionChange"}));
  Messages heard;
  // Each declared event records its own name if it ever fires.
  for (const std::string& event : def.eventNames()) {
    made->senderToConnect(event).connect([&heard, event](const nm::Object&) { heard.push_back(event); });
  }
  def.prepareProps({{"path", folder.writeDocument("viewer.pdf", viewerDocument())}})(*made);
  widget->setGeometry(0, 0, 300, 450);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Setting the widget's geometry is the first layout, and it is enough for the document to be
  // loaded by the time the window is exposed.
  ASSERT_TRUE(view->pdfDocument()) << "the widget's size is the first layout";
  // 300 pixels across a 200-point page gives 1.5.
  EXPECT_FLOAT_EQ(view->fixScaleFactor(), 1.5);
  // A selection, and then a path that cannot be opened: each would send a message in the component
  // view.
  view->pdfView().dragSelect({20, 20}, {200, 200});
  def.prepareProps({{"path", "/no/such.pdf"}})(*made);
  QTest::qWait(100);
  EXPECT_TRUE(heard.empty()) << heard.front();
}

}  // namespace
