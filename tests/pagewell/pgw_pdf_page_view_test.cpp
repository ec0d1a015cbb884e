// The single-page view: which page it draws, and where, for every rotation.

#include "pagewell/pgw_pdf_page_view.h"

#include <gtest/gtest.h>

#include "pagewell/pdf_doc_refs.h"
#include "pagewell/pdf_file.h"
#include "pagewell/pgw_pdf_page_view_manager.h"
#include "pdf_fixture.h"

namespace {

using pagewell::testing::FixtureFolder;
using pagewell::testing::FixturePage;

// The page drawn into a white image the size of the view.
QImage draw(pagewell::PGWPdfPageView& view) {
  // The image takes the size of the view's frame, truncated to whole pixels. It is filled white
  // first so that anything the layer leaves undrawn stays white.
  QImage image(int(view.frame().width), int(view.frame().height), QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  pagewell::PainterDrawingContext context(painter);
  view.layer().drawInContext(context);
  return image;
}

bool isWhite(QRgb pixel) { return qRed(pixel) > 250 && qGreen(pixel) > 250 && qBlue(pixel) > 250; }
// A gray level under 160 separates the square from tinted page area and white background.
bool isSquare(QRgb pixel) { return qGray(pixel) < 160; }  // the page's 10-point grey square

// The bounding box of the pixels that pass `test`; empty when none does.
QRect boxOf(const QImage& image, bool (*test)(QRgb)) {
  // A null QRect united with a pixel's rect gives that pixel's rect, so the first hit starts the
  // box and later hits widen it.
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (test(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

bool notWhite(QRgb pixel) { return !isWhite(pixel); }

struct PageView : ::testing::Test {
  FixtureFolder folder;
  // Registered documents are dropped after each test, so file numbers do not carry over from one
  // test to the next.
  void TearDown() override { pagewell::pdfDocRefs::drop(); }

  int32_t add(const std::vector<FixturePage>& pages) {
    // The number returned by append is what views use as fileNo.
    return static_cast<int32_t>(pagewell::pdfDocRefs::append(pagewell::PdfFile::open(folder.writePdf("p.pdf", pages))));
  }
  pagewell::PGWPdfPageView view(int32_t fileNo, int32_t page, double width, double height) {
    pagewell::PGWPdfPageView v;
    v.setFileNo(fileNo);
    v.setPage(page);
    // didSetProps is told which props changed; setting the frame afterwards gives the view its
    // first layout.
    v.didSetProps({"fileNo", "page"});
    v.setLegacyFrame({0, 0, width, height});
    return v;
  }
};

TEST_F(PageView, NothingToDrawLeavesWhite) {
  FixturePage tinted;
  tinted.tinted = true;
  const int32_t file = add({tinted, tinted});
  // Page 0, page 3 of a two-page file, an unregistered file number and -1 each draw nothing. Pages
  // count from 1.
  for (auto [fileNo, page] : {std::pair{file, 0}, {file, 3}, {file + 1, 1}, {-1, 1}}) {
    auto v = view(fileNo, page, 100, 100);
    EXPECT_TRUE(boxOf(draw(v), notWhite).isEmpty()) << fileNo << " " << page;
  }
  pagewell::PGWPdfPageView unplaced;
  unplaced.setFileNo(file);
  unplaced.setPage(1);
  pagewell::CAPdfLayer& layer = unplaced.layer();
  // Before any frame is set the layer has no parent view, so there is nothing for it to draw into.
  EXPECT_FALSE(layer.parentView) << "the layer draws only after the view's first layout";
  auto second = view(file, 2, 100, 100);
  // Page 2 of the same file does draw, so the blank results above come from the page and file
  // numbers, not from the tint.
  EXPECT_FALSE(boxOf(draw(second), notWhite).isEmpty()) << "while a page that exists draws";
}

// Worked example for the first case: a 200 × 100 page in a 400 × 400 view scales by 2 to 400 ×
// 200. It is centred at y 100, and its 10-point square becomes 20 pixels at (0, 280).
TEST_F(PageView, PagesFitAndCentreForEveryRotation) {
  // A 200 × 100 page, tinted, with its grey square at the bottom left of its own space.
  const struct {
    int rotation;
    double width, height;
    QRect page;    // where the whole page lands
    // At 90° the 200 × 100 page shows as 100 × 200. In a 400 × 400 view it scales by 2 to 200 ×
    // 400, starting at x 100, with the square turned to the top left.
    QRect square;  // where its square lands: the page turned clockwise
  } cases[] = {
      {0, 400, 400, {0, 100, 400, 200}, {0, 280, 20, 20}},
      {0, 200, 400, {0, 150, 200, 100}, {0, 240, 10, 10}},
      {90, 400, 400, {100, 0, 200, 400}, {100, 0, 20, 20}},
      {90, 400, 200, {150, 0, 100, 200}, {150, 0, 10, 10}},
      {180, 400, 400, {0, 100, 400, 200}, {380, 100, 20, 20}},
      {180, 200, 400, {0, 150, 200, 100}, {190, 150, 10, 10}},
      {270, 400, 400, {100, 0, 200, 400}, {280, 380, 20, 20}},
      {270, 200, 1000, {0, 300, 200, 400}, {180, 680, 20, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " view " << c.width << "x" << c.height);
    FixturePage page = pagewell::testing::sizedPage(200, 100);
    page.rotate = c.rotation;
    page.tinted = true;
    // Each case registers a new file, and page 1 is its only page.
    auto v = view(add({page}), 1, c.width, c.height);
    const QImage image = draw(v);
    const QRect shown = boxOf(image, notWhite);
    const QRect square = boxOf(image, isSquare);
    // Positions may be off by 1 pixel and sizes by 2, allowing for soft edges.
    for (auto [got, want] : {std::pair{shown, c.page}, {square, c.square}}) {
      EXPECT_NEAR(got.x(), want.x(), 1);
      EXPECT_NEAR(got.y(), want.y(), 1);
      EXPECT_NEAR(got.width(), want.width(), 2);
      EXPECT_NEAR(got.height(), want.height(), 2);
    }
  }
}

// The backing store follows the screen's pixels per point up to about a 4K
// screen's worth of pixels; a larger frame gets fewer pixels per point.
TEST_F(PageView, TheBackingStoreOfAHugeFrameIsBounded) {
  constexpr double largestScreenPixels = 3840.0 * 2160.0;
  const int32_t file = add({pagewell::testing::sizedPage(200, 100)});
  // The screen scale is 2, so frames small enough keep 2 pixels per point.
  pagewell::setMainScreenScale(2);
  const struct {
    double width, height;
    bool bounded;
  } cases[] = {{400, 300, false}, {1920, 1080, false}, {2000, 2000, true}, {40000, 40000, true}, {1e9, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    auto v = view(file, 1, c.width, c.height);
    const double scale = v.layer().contentsScale;
    EXPECT_GT(scale, 0);
    EXPECT_LE(scale, 2);
    if (c.bounded) {
      EXPECT_NEAR(c.width * c.height * scale * scale, largestScreenPixels, 1);
    } else {
      EXPECT_EQ(scale, 2);
    }
  }
  // The screen scale is put back so later tests draw at 1.
  pagewell::setMainScreenScale(1);
}

TEST_F(PageView, ManagerDeclaresTheTwoPropsAndRedrawsOnChange) {
  auto manager = std::make_shared<pagewell::PGWPdfPageViewManager>(std::weak_ptr<nm::HostContext>());
  const nm::ModuleDefinition definition = manager->describe();
  ASSERT_EQ(definition.name(), "PGWPdfPageViewManager");
  const nm::ViewDef& def = definition.views().at(0);
  EXPECT_EQ(def.name(), "PGWPdfPageView");
  // Made with no parent widget.
  auto made = def.make(nullptr);
  auto* v = dynamic_cast<pagewell::PGWPdfPageView*>(made.get());
  ASSERT_TRUE(v);
  def.prepareProps({{"fileNo", 2}, {"page", 5}})(*v);
  EXPECT_EQ(v->fileNo(), 2);
  EXPECT_EQ(v->page(), 5);
  // Applying both props leads to exactly one request to redraw.
  EXPECT_EQ(v->layer().displayRequests(), 1);
  v->setLegacyFrame({0, 0, 10, 10});
  // Only after the frame is set is the layer an opaque white layer attached to this view.
  EXPECT_TRUE(v->layer().opaqueWhiteBackground);
  EXPECT_EQ(v->layer().parentView, v);
}

}  // namespace
