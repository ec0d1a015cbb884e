// The apply steps once the view is laid out: loading, fit and scale, page
// navigation and the settings handed to the document view.

#include <gtest/gtest.h>

#include <cmath>

#include "view_rig.h"

namespace {

using pagewell::PGWPdfViewProps;
using pagewell::Point;
using pagewell::testing::defaultsWithPath;
using pagewell::testing::rotatedPage;
using pagewell::testing::sizedPage;
using pagewell::testing::ViewRig;

TEST(PdfViewApply, FitFollowsPolicyViewShapeAndPageRotation) {
  const struct {
    int policy;
    bool rotated;
    double width, height;
    float fix;
  } cases[] = {
      // A 200 × 300 page; turned a quarter it shows as 300 × 200.
      {0, false, 600, 300, 3},   {1, false, 600, 300, 1},   {2, false, 600, 300, 1},   {7, false, 600, 300, 1},
      {0, false, 300, 900, 1.5}, {1, false, 300, 900, 3},   {2, false, 300, 900, 1.5}, {7, false, 300, 900, 1.5},
      {0, true, 600, 300, 2},    {1, true, 600, 300, 1.5},  {2, true, 600, 300, 1.5},
      {0, true, 300, 900, 1},    {1, true, 300, 900, 4.5},  {2, true, 300, 900, 1},
  };
  for (const auto& c : cases) {
    ViewRig rig;
    PGWPdfViewProps p = defaultsWithPath(rig.folder.writePdf("p.pdf", {c.rotated ? rotatedPage(90) : sizedPage(200, 300)}));
    p.fitPolicy = c.policy;
    rig.update(p);
    rig.layOut(c.width, c.height);
    const auto& pdfView = rig.view->pdfView();
    SCOPED_TRACE(testing::Message() << "policy " << c.policy << " rotated " << c.rotated << " view " << c.width << "x"
                                    << c.height);
    EXPECT_FLOAT_EQ(rig.view->fixScaleFactor(), c.fix);
    EXPECT_FLOAT_EQ(pdfView.scaleFactor(), c.fix);
    EXPECT_FLOAT_EQ(pdfView.minScaleFactor(), c.fix);
    EXPECT_FLOAT_EQ(pdfView.maxScaleFactor(), 3 * c.fix);
    EXPECT_FALSE(pdfView.autoScales());
  }
}

TEST(PdfViewApply, ScaleIsBoundedByTheFittedLimits) {
  ViewRig rig;
  PGWPdfViewProps p = defaultsWithPath(rig.folder.writePdf("p.pdf", {{}}));
  p.scale = 5;
  rig.update(p);
  rig.layOut(400, 600);  // fit 2
  EXPECT_FLOAT_EQ(rig.view->pdfView().scaleFactor(), 6);
  p.scale = 0.25;
  rig.update(p);
  EXPECT_FLOAT_EQ(rig.view->pdfView().scaleFactor(), 2);
}

TEST(PdfViewApply, ZeroSizedViewOrPagelessDocumentKeepsTheLastFit) {
  ViewRig rig;
  PGWPdfViewProps p = defaultsWithPath(rig.folder.writePdf("p.pdf", {{}}));
  rig.update(p);
  rig.layOut(400, 0);
  EXPECT_EQ(rig.view->fixScaleFactor(), -1.0f);
  EXPECT_TRUE(std::isfinite(rig.view->pdfView().scaleFactor()));

  rig.layOut(400, 600);
  p.fitPolicy = 1;
  rig.update(p);
  ASSERT_FLOAT_EQ(rig.view->fixScaleFactor(), 2);
  p.path = rig.folder.writePdf("empty.pdf", {});
  rig.update(p);
  ASSERT_TRUE(rig.view->pdfDocument()) << "a document without pages still opens";
  EXPECT_FLOAT_EQ(rig.view->fixScaleFactor(), 2);
  EXPECT_TRUE(std::isfinite(rig.view->pdfView().scaleFactor()));
}

// Every layout refits to the view's new size, at the scale and bounds the
// latest update gave: a fit clamped to the bounds of the size before would
// leave the pages at the old width and report a scale nobody set.
TEST(PdfViewApply, ResizesAfterAnUpdateRefitToTheNewSize) {
  ViewRig rig;
  PGWPdfViewProps p = defaultsWithPath(rig.folder.writePdf("p.pdf", {{}, {}}));  // 200 × 300 pages
  p.fitPolicy = 0;
  rig.update(p);
  rig.layOut(500, 700);
  p.scale = 0.5;
  p.minScale = 0.5;
  rig.update(p);
  rig.main->runDue();
  rig.messages.clear();
  std::vector<double> widths;
  for (const double width : {700, 500, 300, 900}) {
    rig.layOut(width, 700);
    widths.push_back(rig.view->pdfView().pageFrame(0).width);
  }
  EXPECT_EQ(widths, (std::vector<double>{350, 250, 150, 450}));
  EXPECT_EQ(rig.messages, std::vector<std::string>{}) << "the scale stayed 0.5 throughout";
  EXPECT_FLOAT_EQ(rig.view->scale(), 0.5);
}

struct FivePages : ::testing::Test {
  ViewRig rig;
  PGWPdfViewProps p;
  void SetUp() override {
    p = defaultsWithPath(rig.folder.writePdf("five.pdf", {{}, {}, rotatedPage(90), {}, {}}));
    rig.update(p);
    rig.layOut(400, 600);
    rig.main->runDue();
  }
  pagewell::PdfView& pdfView() { return rig.view->pdfView(); }
};

TEST_F(FivePages, FirstPageIsReachedOnlyAfterTheApplyHasFinished) {
  p.page = 4;
  rig.update(p);
  ASSERT_EQ(pdfView().currentPage(), 3);
  p.page = 1;
  rig.update(p);
  pdfView().scrollView().contentOffset = {5, 5};  // a scroll after the apply
  EXPECT_EQ(pdfView().currentPage(), 0) << "the reload itself shows the first page";
  rig.main->runDue();
  EXPECT_EQ(pdfView().scrollView().contentOffset, (Point{0, 0}));

  rig.update(p);
  rig.view.reset();
  rig.main->runDue();  // the task of a view that has gone does nothing
}

TEST_F(FivePages, OtherPagesGoToTheirTopEdgeAndReapplyTheScale) {
  p.page = 3;  // turned a quarter: 300 × 200 on screen
  p.scale = 2;
  rig.update(p);
  const float fix = rig.view->fixScaleFactor();
  EXPECT_EQ(pdfView().currentPage(), 2);
  EXPECT_FLOAT_EQ(pdfView().scaleFactor(), 2 * fix);
  EXPECT_DOUBLE_EQ(pdfView().scrollView().contentOffset.y, pdfView().pageRect(2).y);
  EXPECT_EQ(rig.main->pending(), 0u);
}

TEST_F(FivePages, SetNativePageRunsOnlyTheNavigation) {
  pdfView().settings.displaysRTL = true;  // an apply of every step would reset this
  rig.view->handleCommand("setNativePage", {4});
  EXPECT_EQ(pdfView().currentPage(), 3);
  EXPECT_EQ(rig.view->page(), 4);
  EXPECT_TRUE(pdfView().settings.displaysRTL);
  EXPECT_EQ(rig.documentsShown, 1);

  for (const nm::Array& args : {nm::Array{}, nm::Array{"2"}, nm::Array{0}, nm::Array{6}, nm::Array{-1e300}}) {
    rig.view->handleCommand("setNativePage", args);
    EXPECT_EQ(pdfView().currentPage(), 3);
  }
  rig.view->handleCommand("goSomewhere", {2});
  rig.main->runDue();
  EXPECT_EQ(pdfView().currentPage(), 3);
}

TEST_F(FivePages, SettingsReachTheDocumentView) {
  p.horizontal = true;
  p.spacing = 0;
  p.enablePaging = true;
  p.singlePage = true;
  p.enableRTL = true;
  p.showsVerticalScrollIndicator = false;
  rig.update(p);
  const auto& s = pdfView().settings;
  EXPECT_EQ(s.direction, pagewell::DisplayDirection::Horizontal);
  EXPECT_EQ(s.pageBreakMargins, (pagewell::EdgeInsets{}));
  EXPECT_FALSE(s.pageShadowsEnabled);
  ASSERT_TRUE(s.pageViewController);
  EXPECT_EQ(*s.pageViewController, (pagewell::PageViewControllerOptions{1, 0}));
  EXPECT_EQ(s.mode, pagewell::DisplayMode::SinglePage);
  EXPECT_FALSE(s.userInteractionEnabled);
  EXPECT_TRUE(s.displaysRTL);
  EXPECT_FALSE(pdfView().scrollView().showsVerticalScrollIndicator);
  EXPECT_TRUE(pdfView().scrollView().showsHorizontalScrollIndicator);
  EXPECT_TRUE(s.clearBackground);
  EXPECT_FALSE(s.twoTapGesturesEnabled);
}

// Pages that run right to left start at the right end of their row: going
// to page 1 shows it there, and the page reported is the page shown.
TEST_F(FivePages, ARightToLeftRowShowsPageOneAtItsStart) {
  p.horizontal = true;
  p.enableRTL = true;
  rig.messages.clear();
  rig.update(p);
  rig.main->runDue();
  ASSERT_FALSE(rig.messages.empty());
  EXPECT_EQ(rig.messages.back(), "pageChanged|1|5");
  ASSERT_FALSE(pdfView().visiblePages().empty());
  EXPECT_EQ(pdfView().visiblePages().front(), 0) << "page 1 is the one in the middle of the view";

  p.enableRTL = false;
  rig.update(p);
  rig.main->runDue();
  EXPECT_EQ(pdfView().scrollView().contentOffset, (Point{0, 0})) << "left to right, the row starts at the left";
  EXPECT_EQ(pdfView().visiblePages().front(), 0);
}

}  // namespace
