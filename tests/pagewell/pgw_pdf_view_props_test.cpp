// How props reach the apply: the record comparison of the component path,
// and the names collected before the first layout.

#include <gtest/gtest.h>

#include "view_rig.h"

namespace {

using pagewell::PGWPdfViewProps;
using pagewell::testing::defaultsWithPath;
using pagewell::testing::ViewRig;
using Names = std::vector<std::string>;

TEST(PdfViewProps, RecordComparisonMarksChangedNamesInApplyOrder) {
  ViewRig rig;
  rig.update(PGWPdfViewProps{});
  ASSERT_EQ(rig.view->applied.size(), 1u);
  // An all-zero record still marks eleven names, since its zeros differ from what the view holds;
  // path and password are absent because empty texts do not count.
  EXPECT_EQ(rig.view->applied[0],
            (Names{"page", "scale", "minScale", "maxScale", "enableAnnotationRendering", "enableDoubleTapZoom",
                   "fitPolicy", "spacing", "showsHorizontalScrollIndicator", "showsVerticalScrollIndicator",
                   "scrollEnabled"}))
      << "props left out arrive as zero, not as the view's defaults";

  PGWPdfViewProps p = defaultsWithPath("a.pdf");
  p.password = "pw";
  p.scale = 1.1;  // not exact in single precision
  p.minScale = 0.5;
  rig.update(p);
  // Names come in apply order, with password between spacing and the scroll indicators.
  EXPECT_EQ(rig.view->applied[1], (Names{"path", "page", "scale", "minScale", "maxScale", "enableAnnotationRendering",
                                         "enableDoubleTapZoom", "fitPolicy", "spacing", "password",
                                         "showsHorizontalScrollIndicator", "showsVerticalScrollIndicator",
                                         "scrollEnabled"}));
  // Only enableAntialiasing differs from the last update, and it never appears among the marked
  // names.
  p.enableAntialiasing = true;  // accepted, never read
  rig.update(p);
  // Trace: 1.1 stored as a float reads back as about 1.10000002, which never equals the double
  // 1.1, so scale is marked at every update.
  EXPECT_EQ(rig.view->applied[2], (Names{"path", "scale", "password"}))
      << "non-empty texts count at every update, and so does a scale float cannot hold";

  p.path.clear();
  p.password.clear();
  rig.update(p);
  // Clearing both texts marks path and password once, and the view's path becomes empty.
  EXPECT_EQ(rig.view->applied[3], (Names{"path", "scale", "password"})) << "clearing a stored text is a change";
  EXPECT_FALSE(rig.view->path());
  rig.update(p);
  // With both texts empty, only the scale a float cannot hold is still marked.
  EXPECT_EQ(rig.view->applied[4], (Names{"scale"}));
}

TEST(PdfViewProps, OnlyTheLastListBeforeTheFirstLayoutIsApplied) {
  ViewRig rig;
  const std::string file = rig.folder.writePdf("two.pdf", {{}, {}});
  PGWPdfViewProps p = defaultsWithPath(file);
  p.spacing = 4;
  rig.update(p);
  p.scrollEnabled = false;
  // A second update before layout replaces the collected list of the first.
  rig.update(p);
  EXPECT_EQ(rig.documentsShown, 0) << "nothing applies before the first layout";

  rig.layOut(400, 600);
  // path is listed because a non-empty text always counts; scrollEnabled is the only change
  // between the two updates.
  EXPECT_EQ(rig.view->applied.back(), (Names{"path", "scrollEnabled"}));
  EXPECT_EQ(rig.documentsShown, 1);
  auto& pdfView = rig.view->pdfView();
  // spacing 4 is not in the list yet reaches the margins, since a list with path runs every step
  // from the stored props.
  EXPECT_EQ(pdfView.settings.pageBreakMargins.bottom, 4) << "path makes every step run";
  EXPECT_FALSE(pdfView.scrollView().scrollEnabled);

  rig.layOut(300, 600);
  // Later layouts re-apply the collected list with path removed, so no document is shown again.
  EXPECT_EQ(rig.view->applied.back(), (Names{"scrollEnabled"})) << "later layouts re-apply the list without path";
  EXPECT_EQ(rig.documentsShown, 1);
}

TEST(PdfViewProps, EveryLaterUpdateWithAPathReloadsTheDocument) {
  ViewRig rig;
  const std::string file = rig.folder.writePdf("three.pdf", {{}, {}, {}});
  PGWPdfViewProps p = defaultsWithPath(file);
  rig.update(p);
  rig.layOut(400, 600);
  ASSERT_EQ(rig.documentsShown, 1);
  p.page = 3;
  // A non-empty path is marked at every update after the first layout, so changing page alone
  // reloads the document.
  rig.update(p);
  EXPECT_EQ(rig.documentsShown, 2);
  // page counts from one and currentPage from zero: page 3 is index 2.
  EXPECT_EQ(rig.view->pdfView().currentPage(), 2) << "the reload comes first, then the page";
  // The second load's rows carry the 10-point page break the first apply set.
  EXPECT_EQ(rig.messages, (std::vector<std::string>{"loadComplete|3|400.000000|600.000000|[]", "pageChanged|1|3",
                                                    "loadComplete|3|400.000000|610.000000|[]", "pageChanged|1|3",
                                                    "pageChanged|3|3"}));
}

TEST(PdfViewProps, RecyclingKeepsPathAndPasswordAndStartsOver) {
  ViewRig rig;
  PGWPdfViewProps p = defaultsWithPath(rig.folder.writePdf("one.pdf", {{}}));
  p.password = "secret";
  p.page = 1;
  p.scale = 2;
  p.singlePage = true;
  rig.update(p);
  rig.layOut(400, 600);
  EXPECT_FALSE(rig.view->shouldBeRecycled());

  // Recycling keeps path and password but resets scale, singlePage, initialed, the document and
  // fixScaleFactor, and makes a fresh document view the only child.
  rig.view->prepareForRecycle();
  EXPECT_EQ(rig.view->path(), p.path);
  EXPECT_EQ(rig.view->password(), "secret");
  EXPECT_EQ(rig.view->scale(), 1.0f);
  EXPECT_FALSE(rig.view->singlePage());
  EXPECT_FALSE(rig.view->initialed());
  EXPECT_FALSE(rig.view->pdfDocument());
  EXPECT_EQ(rig.view->fixScaleFactor(), -1.0f);
  EXPECT_FALSE(rig.view->pdfView().document()) << "a fresh document view";
  EXPECT_TRUE(rig.view->pdfView().autoScales());
  EXPECT_EQ(rig.view->children(), (std::vector<pagewell::ViewNode*>{&rig.view->pdfView()}));

  // The page-1 task posted by the first apply still runs, finds the fresh view without a document,
  // and sets no current page.
  rig.main->runDue();  // the page-1 task of the first apply runs on the fresh document view
  EXPECT_FALSE(rig.view->pdfView().currentPage());
}

}  // namespace
