// What the viewer reports about its document view and the user's gestures:
// the outline of "loadComplete", page and scale changes, selections, links,
// taps, double taps and pinches.

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "pagewell/outline_json.h"
#include "view_rig.h"

namespace {

using pagewell::GestureState;
using pagewell::OutlineNode;
using pagewell::PGWPdfViewProps;
using pagewell::Point;
using pagewell::testing::defaultsWithPath;
using pagewell::testing::FixtureDocument;
using pagewell::testing::viewerDocument;
using pagewell::testing::ViewRig;
using Messages = std::vector<std::string>;
using namespace std::chrono_literals;

// "title(pageIdx)[children]" for each record, to compare outlines at a glance.
std::string shape(const nlohmann::json& list) {
  std::string out;
  for (const auto& record : list) {
    if (!out.empty()) out += ' ';
    // pageIdx is read as a string, and every record also carries an empty mNativePtr.
    out += record["title"].get<std::string>() + "(" + record["pageIdx"].get<std::string>() + ")";
    EXPECT_EQ(record["mNativePtr"], "");
    // Records that have children nest their shape in brackets, built the same way.
    if (!record["children"].empty()) out += "[" + shape(record["children"]) + "]";
  }
  return out;
}

std::string outlineOf(const std::string& loadComplete) {
  // The JSON is the rest of the message after the fourth bar.
  size_t at = 0;
  // Each search starts after the previous bar. In "loadComplete|3|400.000000|266.666667|[…]" the
  // fourth bar comes just before the JSON.
  for (int bar = 0; bar < 4; ++bar) at = loadComplete.find('|', at) + 1;
  return loadComplete.substr(at);
}

struct Viewer : ::testing::Test {
  ViewRig rig;
  PGWPdfViewProps p;

  void open(const FixtureDocument& document, double width = 400, double height = 600) {
    p = defaultsWithPath(rig.folder.writeDocument("viewer.pdf", document));
    rig.update(p);
    rig.layOut(width, height);
    // Running due tasks lets the apply's posted work finish. Clearing afterwards leaves each test
    // only the messages its own steps cause.
    rig.main->runDue();
    rig.messages.clear();
  }
  pagewell::PdfView& pdfView() { return rig.view->pdfView(); }
  Point onPage(int page, Point pagePoint) { return pdfView().convertFromPage(pagePoint, page); }

  void tap(Point at, int times = 1) {
    for (int i = 0; i < times; ++i) {
      rig.view->gestures().touchDown(0, at);
      rig.view->gestures().touchUp(0, at);
      // 50 ms apart, repeated taps fall within the double-tap window.
      rig.main->advance(50ms);
    }
    rig.main->advance(1s);  // past the double-tap window
  }
  void pinch(double scale) {
    auto& g = rig.view->gestures();
    // The pinch begins at scale 1 and reports the given scale both while changing and at its end.
    g.pinch(GestureState::Began, 1, {200, 300});
    g.pinch(GestureState::Changed, scale, {200, 300});
    g.pinch(GestureState::Ended, scale, {200, 300});
  }
  void selectFirstLine() {
    pdfView().dragSelect(onPage(0, {21, 255}), onPage(0, {150, 255}));
  }
};

TEST_F(Viewer, LoadCompleteCarriesCountLastRowAndOutline) {
  p = defaultsWithPath(rig.folder.writeDocument("viewer.pdf", viewerDocument()));
  rig.update(p);
  rig.layOut(400, 600);
  ASSERT_FALSE(rig.messages.empty());
  // Before any fit the view scales the widest page (page 3, 300 wide on screen) to its width.
  const std::string& loaded = rig.messages.front();
  // Page 3 is 300 × 200 on screen. Fitting 300 to 400 gives 4/3, so it shows as 400 × 266.666667.
  EXPECT_TRUE(loaded.starts_with("loadComplete|3|400.000000|266.666667|")) << loaded;
  EXPECT_EQ(shape(nlohmann::json::parse(outlineOf(loaded))),
            std::string("A(0)[A1(1) A2(2) C1(1)] B(1) Web(") + pagewell::noPageIndex + ")");
  EXPECT_EQ(rig.messages.at(1), "pageChanged|1|3");

  rig.messages.clear();
  // A document with no outline reports an empty list.
  p.path = rig.folder.writePdf("plain.pdf", {{}});
  rig.update(p);
  EXPECT_EQ(outlineOf(rig.messages.at(0)), "[]");

  FixtureDocument cyclic;
  cyclic.pages = {{}, {}};
  cyclic.outline = {{"X", 0, "", {}}, {"Y", 1, "", {}}};
  cyclic.cyclicOutline = true;
  rig.messages.clear();
  p.path = rig.folder.writeDocument("cyclic.pdf", cyclic);
  rig.update(p);
  // The cyclic outline still yields its two items, each once.
  EXPECT_EQ(shape(nlohmann::json::parse(outlineOf(rig.messages.at(0)))), "X(0) Y(1)");
}

TEST(OutlineJson, ItemsGoUnderTheLastItemOneLevelUp) {
  auto item = [](std::string label, std::vector<OutlineNode> children = {}) {
    return OutlineNode{std::move(label), 0, std::move(children)};
  };
  const struct {
    OutlineNode root;
    const char* shape;
  } cases[] = {
      {item("", {item("A", {item("A1")}), item("B")}), "A(0)[A1(0)] B(0)"},
      // An unlabelled first item has no earlier item to take its children.
      {item("", {item("", {item("orphan")}), item("B")}), "B(0)"},
      // Under an unlabelled middle level there is no record one level up to go under.
      {item("", {item("A", {item("", {item("deep")})})}), "A(0)"},
      // A labelled root is never placed itself.
      {item("Root", {item("A")}), "A(0)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape(nlohmann::json::parse(pagewell::outlineJson(c.root))), c.shape);
  }
  // No outline at all gives the empty list.
  EXPECT_EQ(pagewell::outlineJson(std::nullopt), "[]");
}

TEST_F(Viewer, GesturesFollowSinglePageAndDoubleTapZoom) {
  const struct {
    bool singlePage, zoom;
    Messages single, twice;
    bool pinchRecognised;
  } cases[] = {
      {false, true, {"pageSingleTap|1|100.000000|100.000000"}, {"textSelectionCleared", "scaleChanged|2.000000"}, true},
      {false, false, {"pageSingleTap|1|100.000000|100.000000"}, {"textSelectionCleared"}, true},
      {true, true, {}, {}, false},
      {true, false, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "singlePage " << c.singlePage << " zoom " << c.zoom);
    // Each case opens the document afresh, so the scale and selection of one case do not carry
    // into the next.
    open(viewerDocument());
    p.singlePage = c.singlePage;
    p.enableDoubleTapZoom = c.zoom;
    rig.update(p);
    rig.main->runDue();
    // Having a selection makes its clearing by the double tap show up.
    selectFirstLine();
    rig.messages.clear();

    tap({100, 100});
    EXPECT_EQ(rig.messages, c.single);
    rig.messages.clear();
    tap({100, 100}, 2);
    EXPECT_EQ(rig.messages, c.twice);
    // Only in single-page mode does the selection survive the double tap.
    EXPECT_EQ(pdfView().currentSelection().has_value(), c.singlePage);

    pinch(1.5);
    // Recogniser 2 is the pinch; its end state shows whether the pinch was recognised.
    const auto* pinchRecognizer = rig.view->gestures().recognizers().at(2);
    EXPECT_EQ(pinchRecognizer->state() == GestureState::Ended, c.pinchRecognised);
  }
}

TEST_F(Viewer, SingleTapWaitsOutTheDoubleTapAndMovedTouchesAreNoTaps) {
  open(viewerDocument());
  auto& g = rig.view->gestures();
  g.touchDown(0, {100, 100});
  g.touchUp(0, {100, 100});
  // After 250 ms nothing has been reported; by 350 ms the tap has been. The window closes between
  // the two.
  rig.main->advance(250ms);
  EXPECT_TRUE(rig.messages.empty()) << "a second tap may still come";
  rig.main->advance(100ms);
  EXPECT_EQ(rig.messages, (Messages{"pageSingleTap|1|100.000000|100.000000"}));

  rig.messages.clear();
  g.touchDown(0, {100, 100});
  // A 30-point move turns the touch into a drag.
  g.touchMove(0, {100, 130});
  g.touchUp(0, {100, 130});
  rig.main->advance(1s);
  EXPECT_TRUE(rig.messages.empty()) << "a drag is no tap";

  // Two fingers spreading: a pinch, and neither finger taps.
  g.touchDown(0, {100, 100});
  g.touchDown(1, {200, 100});
  g.touchMove(1, {300, 100});
  // The second finger moving away from the first is enough to begin the pinch.
  EXPECT_EQ(g.recognizers().at(2)->state(), GestureState::Began);
  g.touchUp(0, {100, 100});
  g.touchUp(1, {300, 100});
  rig.main->advance(1s);
  EXPECT_TRUE(rig.messages.empty());
}

TEST_F(Viewer, DoubleTapsCycleMidMaxMinAroundTheTappedPage) {
  open(viewerDocument());  // fit 2: the 200-point page across the 400-point view
  // The pages are 600 points tall at fit 2 with a 10-point gap, so y 605 falls between them.
  const Point inGap{200, 605};  // between page 1 (0..600) and page 2 (610..)
  ASSERT_FALSE(pdfView().pageAt(inGap));
  tap(inGap);
  EXPECT_TRUE(rig.messages.empty()) << "a tap on no page reports nothing";
  // A double tap in the gap still zooms, so this produces the first of the three scale messages.
  tap(inGap, 2);
  tap({200, 300}, 2);
  tap({200, 300}, 2);
  Messages scales;
  for (const auto& m : rig.messages) {
    if (m.starts_with("scaleChanged")) scales.push_back(m);
  }
  // The double taps cycle through the middle, the maximum and the minimum: 2, 3 and back to 1.
  EXPECT_EQ(scales, (Messages{"scaleChanged|2.000000", "scaleChanged|3.000000", "scaleChanged|1.000000"}));
  // The user scale of 1 times the fit of 2.
  EXPECT_FLOAT_EQ(pdfView().scaleFactor(), 2);

  // A zoom brings the tapped page point to the middle of the view.
  const Point tapped = pdfView().convertToPage({100, 150}, 0);
  tap({100, 150}, 2);
  const Point middle = pdfView().convertToPage({200, 300}, 0);
  EXPECT_NEAR(middle.x, tapped.x, 1);
  EXPECT_NEAR(middle.y, tapped.y, 1);
}

TEST_F(Viewer, WithoutAFitADoubleTapOnlyClearsTheSelection) {
  // A height of 0 leaves no fit, which the view marks with -1.
  open(viewerDocument(), 400, 0);
  ASSERT_EQ(rig.view->fixScaleFactor(), -1.0f);
  selectFirstLine();
  pdfView().setScaleFactor(3);
  rig.messages.clear();
  // The double tap is handled directly with recogniser 0, without timed touches.
  rig.view->handleDoubleTap(*rig.view->gestures().recognizers().at(0));
  rig.main->runDue();
  EXPECT_EQ(rig.messages, (Messages{"textSelectionCleared"})) << "no scale change without a fit";
}

TEST_F(Viewer, SelectionsAreReportedAsTheyChange) {
  open(viewerDocument());
  selectFirstLine();
  selectFirstLine();  // the same words again: nothing changed
  pdfView().dragSelect(onPage(0, {21, 255}), onPage(0, {60, 255}));
  pdfView().click(onPage(0, {150, 200}));
  // The repeated selection sends nothing, and the click off the text clears the selection.
  EXPECT_EQ(rig.messages, (Messages{"textSelected|Hello page one | with bar", "textSelected|Hello page",
                                    "textSelectionCleared"}));
  EXPECT_FALSE(rig.view->selectedText());
}

TEST_F(Viewer, LinksReportWebAddressesAndFollowPagesOfTheDocument) {
  open(viewerDocument());
  pdfView().click(onPage(0, {50, 110}));
  EXPECT_EQ(rig.messages, (Messages{"linkPressed|https://example.com/a?b=1"}));
  EXPECT_EQ(pdfView().currentPage(), 0) << "the view does not act on a web address itself";
  // This link goes to page 3 of the same document, so the view moves there and reports it.
  pdfView().click(onPage(0, {50, 50}));
  EXPECT_EQ(rig.messages.back(), "pageChanged|3|3");
}

TEST_F(Viewer, ScrollingMovesTheCurrentPageAndZoomReportsTheScale) {
  open(viewerDocument());
  // The middle of the view moves from 300 to 700, which lies inside page 2.
  pdfView().scrollBy(0, 400);  // the middle of the view reaches page 2 (610..850)
  EXPECT_EQ(rig.messages, (Messages{"pageChanged|2|3"}));
  pdfView().zoom(1.5, {200, 300});
  EXPECT_EQ(rig.messages.back(), "scaleChanged|1.500000");
  // A pinch that ends at 1 leaves the scale as it was, so no third message is sent.
  pinch(1);  // the recogniser's own report finds the scale unchanged
  EXPECT_EQ(rig.messages.size(), 2u);
}

TEST_F(Viewer, RotatedPageMapsItsWordsAndPointsOnScreen) {
  open(viewerDocument());
  // (0, 200) is the top left of the turned page in the page's own space.
  pdfView().goTo({2, {0, 200}});
  const pagewell::Rect frame = pdfView().pageFrame(2);
  EXPECT_EQ(pdfView().currentPage(), 2);
  EXPECT_DOUBLE_EQ(frame.width, 300 * pdfView().scaleFactor()) << "shown turned: 300 × 200";
  const Point topLeft = onPage(2, {0, 200});
  EXPECT_DOUBLE_EQ(topLeft.x, frame.x);
  EXPECT_DOUBLE_EQ(topLeft.y, frame.y);
  // Page y runs upward from 200 at the top edge. An offset of 40 pixels down becomes 200 − 40 /
  // scale, and 30 across becomes 30 / scale.
  const Point back = pdfView().convertToPage({frame.x + 30, frame.y + 40}, 2);
  EXPECT_DOUBLE_EQ(back.x, 30 / pdfView().scaleFactor());
  EXPECT_DOUBLE_EQ(back.y, 200 - 40 / pdfView().scaleFactor());
  // The word runs up the right-hand side of the turned page.
  const auto& words = pdfView().document()->words(2);
  ASSERT_EQ(words.size(), 1u);
  // The word's box is taller than it is wide and lies right of x 200, because its text runs up the
  // right-hand side.
  EXPECT_GT(words[0].box.x, 200);
  EXPECT_GT(words[0].box.height, words[0].box.width);
  const auto selection = pdfView().selectionBetween(2, {250, 100}, 2, {250, 150});
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->text, "Turned");
}

}  // namespace
