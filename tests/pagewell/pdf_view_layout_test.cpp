// Where the document view puts its pages: rows by direction and order,
// single-page mode, paging, and the page the view calls current.

#include <gtest/gtest.h>

#include "pagewell/pdf_view.h"
#include "pdf_fixture.h"

namespace {

using pagewell::DisplayDirection;
using pagewell::DisplayMode;
using pagewell::PdfView;
using pagewell::testing::FixtureFolder;

// The view is 300 × 400 and shows three default 200 × 300 pages at scale 1. The margins add 10
// points after each page in the vertical direction.
struct Layout : ::testing::Test {
  FixtureFolder folder;
  PdfView view;
  void SetUp() override {
    view.setFrame({0, 0, 300, 400});
    view.setDocument(pagewell::PdfDocument::openFile(folder.writePdf("three.pdf", {{}, {}, {}})));
    view.setScaleFactor(1);  // 200 × 300 pages
    view.settings.pageBreakMargins = {0, 0, 10, 0};
  }
  std::vector<double> xs() {
    return {view.pageRect(0).x, view.pageRect(1).x, view.pageRect(2).x};
  }
};

TEST_F(Layout, RowsFollowDirectionAndRightToLeft) {
  // Top to bottom, each page centred across the rows.
  EXPECT_EQ(view.pageRect(2), (pagewell::Rect{0, 620, 200, 300}));
  EXPECT_EQ(view.contentSize(), (pagewell::Size{200, 930}));
  // The x of 50 is (300 − 200) / 2.
  EXPECT_EQ(view.pageFrame(0).x, 50) << "content narrower than the view is centred in it";

  view.settings.direction = DisplayDirection::Horizontal;
  view.settings.pageBreakMargins = {0, 10, 0, 0};
  // Horizontally, the margin now falls before each page: x 10, then 10 + 200 + 10 = 220, then 430.
  EXPECT_EQ(xs(), (std::vector<double>{10, 220, 430}));
  view.settings.displaysRTL = true;
  // Right to left reverses the order of the same three slots.
  EXPECT_EQ(xs(), (std::vector<double>{430, 220, 10})) << "the first page on the right";
}

TEST_F(Layout, SinglePageShowsTheCurrentPageOnlyAndPagingMovesWholePages) {
  view.settings.mode = DisplayMode::SinglePage;
  EXPECT_EQ(view.visiblePages(), std::vector<int>{0});
  // In single-page mode, any page other than the current one is given a zero-width rect.
  EXPECT_EQ(view.pageRect(1).width, 0);
  view.pageBy(1);
  EXPECT_EQ(view.currentPage(), 1);
  EXPECT_EQ(view.visiblePages(), std::vector<int>{1});
  view.pageBy(5);
  EXPECT_EQ(view.currentPage(), 2) << "paging stops at the last page";

  view.settings.mode = DisplayMode::SinglePageContinuous;
  view.scrollTo({0, 0});
  EXPECT_EQ(view.currentPage(), 0) << "scrolling makes the page at the middle current";
  // Scrolling 300 moves the middle of the 400-high view to y 500, which lies on page 1 (310 to
  // 610).
  view.scrollBy(0, 300);
  EXPECT_EQ(view.currentPage(), 1);
  view.scrollBy(0, 1e6);
  // The largest offset is the content height minus the view height: 930 − 400 = 530.
  EXPECT_EQ(view.scrollView().contentOffset.y, 930 - 400) << "clamped to the content";
}

}  // namespace
