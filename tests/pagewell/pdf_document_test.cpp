/*
 * Checks PdfDocument against small PDFs built by the fixture helpers: page boxes and rotation,
 * which inputs open at all, password locking, and hiding annotations. Each test makes a
 * FixtureFolder, writes a file into it, opens the file with openFile or openData, and checks what
 * the document reports. The folder's destructor deletes the files afterwards.
 */
#include "pagewell/pdf_document.h"

#include <gtest/gtest.h>

#include "pdf_fixture.h"

namespace {

using pagewell::PdfDocument;
using pagewell::Size;
using pagewell::testing::FixtureFolder;
using pagewell::testing::annotatedPage;
using pagewell::testing::croppedPage;
using pagewell::testing::FixturePage;
using pagewell::testing::rotatedPage;

TEST(PdfDocument, PagesReportStoredCropBoxAndRotationByName) {
  FixtureFolder folder;
  const std::vector<FixturePage> pages = {
      {},
      rotatedPage(90),
      rotatedPage(180),
      rotatedPage(270),
      croppedPage({20, 30, 100, 120}),
  };
  const auto document = PdfDocument::openFile(folder.writePdf("rotations.pdf", pages));
  ASSERT_TRUE(document);
  ASSERT_EQ(document->pageCount(), 5);
  const int degrees[] = {0, 90, 180, 270, 0};
  // The loop covers only the first four pages, which keep the default 200 × 300 box. Page 4 has
  // its own crop box and is checked after the loop.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(document->rotation(i), degrees[i]) << i;
    EXPECT_EQ(document->cropBoxSize(i), (Size{200, 300})) << i;
  }
  // Page 1 is turned 90 degrees, so its 200 × 300 crop box is shown 300 wide and 200 high.
  EXPECT_EQ(document->displayedSize(1), (Size{300, 200}));
  // The crop box {20, 30, 100, 120} is x, y, width, height, so only the 100 × 120 size counts.
  EXPECT_EQ(document->cropBoxSize(4), (Size{100, 120}));
  EXPECT_EQ(document->cropBoxSize(5), (Size{})) << "an index past the end is no page";
}

TEST(PdfDocument, OpensOnlyPdfFiles) {
  FixtureFolder folder;
  EXPECT_FALSE(PdfDocument::openFile(folder.write("junk.pdf", "this is not a PDF")));
  EXPECT_FALSE(PdfDocument::openFile((folder.path() / "missing.pdf").string()));
  // Three bytes that only begin a PDF header must be refused. A whole one-page file from makePdf
  // must open from memory.
  EXPECT_FALSE(PdfDocument::openData({'%', 'P', 'D'}));
  const std::string bytes = pagewell::testing::makePdf({{}});
  const auto fromBytes = PdfDocument::openData(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(fromBytes);
  EXPECT_EQ(fromBytes->pageCount(), 1);
}

TEST(PdfDocument, UserPasswordLocksAndOwnerPasswordAloneDoesNot) {
  FixtureFolder folder;
  const std::string plain = folder.writePdf("plain.pdf", {{}, {}});
  const std::string locked = folder.writeEncrypted("locked.pdf", plain, "user", "owner");
  const std::string ownerOnly = folder.writeEncrypted("owner.pdf", plain, "", "owner");
  // writeEncrypted returns an empty path whenever the qpdf command fails, so the test skips
  // instead of failing.
  if (locked.empty() || ownerOnly.empty()) GTEST_SKIP() << "qpdf is not installed";

  auto document = PdfDocument::openFile(locked);
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->isLocked());
  EXPECT_EQ(document->pageCount(), 0) << "pages of a locked document are never touched";
  EXPECT_FALSE(document->unlock("wrong"));
  EXPECT_TRUE(document->isLocked());
  EXPECT_TRUE(document->unlock("user"));
  EXPECT_EQ(document->pageCount(), 2);
  EXPECT_TRUE(PdfDocument::openFile(locked)->unlock("owner")) << "the owner password opens it too";

  const auto permissive = PdfDocument::openFile(ownerOnly);
  ASSERT_TRUE(permissive);
  EXPECT_FALSE(permissive->isLocked());
  EXPECT_EQ(permissive->pageCount(), 2);
}

TEST(PdfDocument, HiddenAnnotationsStopDrawingInThatDocumentOnly) {
  FixtureFolder folder;
  const std::string file = folder.writePdf("annotated.pdf", {annotatedPage()});
  const auto document = PdfDocument::openFile(file);
  ASSERT_TRUE(document);
  // The square covers page points (50..100, 50..100); rendered y runs down.
  const auto centre = [](const QImage& image) { return image.pixelColor(75, 300 - 75); };
  EXPECT_EQ(centre(document->render(0, 1)), QColor(Qt::red));
  EXPECT_EQ(document->visibleAnnotationCount(), 1);

  document->hideAllAnnotations();
  EXPECT_EQ(document->visibleAnnotationCount(), 0);
  EXPECT_EQ(centre(document->render(0, 1)), QColor(Qt::white));
  // A fresh document opened from the same file still shows red. Hiding therefore changes only the
  // loaded object, never the file.
  EXPECT_EQ(centre(PdfDocument::openFile(file)->render(0, 1)), QColor(Qt::red));
}

}  // namespace
