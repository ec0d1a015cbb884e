// The single-page view in its widget: a frame far larger than any screen
// still shows its page, without a backing store of the frame's size.

#include <gtest/gtest.h>

#include <QWidget>

#include <fstream>
#include <string>

#include "pagewell/pdf_doc_refs.h"
#include "pagewell/pdf_file.h"
#include "pagewell/qt/pdf_page_view_widget.h"
#include "pdf_fixture.h"

namespace {

// The process's peak resident memory so far, in KiB.
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    long kib = 0;
    if (key == "VmHWM:" && status >> kib) return kib;
  }
  return 0;
}

// At one pixel per point, 40000 × 40000 would take 6.4 GB.
TEST(PdfPageWidget, AHugeFrameShowsItsPageWithinBoundedMemory) {
  pagewell::testing::FixtureFolder folder;
  pagewell::testing::FixturePage page = pagewell::testing::sizedPage(200, 100);
  page.tinted = true;
  const auto file = pagewell::pdfDocRefs::append(pagewell::PdfFile::open(folder.writePdf("p.pdf", {page})));
  QWidget window;
  window.resize(400, 400);
  auto view = pagewell::qt::makePdfPageViewWidget(&window);
  auto* widget = dynamic_cast<QWidget*>(view.get());
  ASSERT_TRUE(widget);
  view->setFileNo(static_cast<int32_t>(file));
  view->setPage(1);
  view->didSetProps({"fileNo", "page"});
  window.show();

  const long before = peakResidentKiB();
  widget->setGeometry(0, 0, 40000, 40000);
  // The page fills the width and sits in the middle: (0, 10000)-(40000, 30000).
  const QImage middle = widget->grab(QRect(19900, 19900, 200, 200)).toImage();
  const QImage above = widget->grab(QRect(19900, 5000, 200, 200)).toImage();
  EXPECT_LT(peakResidentKiB() - before, 256 * 1024);
  EXPECT_LT(qGray(middle.pixel(100, 100)), 250) << "the tinted page shows";
  EXPECT_GT(qGray(above.pixel(100, 100)), 250) << "white around it";
  pagewell::pdfDocRefs::drop();
}

}  // namespace
