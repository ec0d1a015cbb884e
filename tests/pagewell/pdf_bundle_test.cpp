// The viewer as a bundle meets it: examples/pdf_viewer.js on the JavaScript
// host with the viewer's modules and component, in an offscreen window, and
// the user's clicks, drags and zooms as Qt delivers them. What the bundle
// prints is what it received.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "host/blob_module.h"
#include "host/jsc_runtime.h"
#include "host/qt_view_surface.h"
#include "pagewell/pdf_manager.h"
#include "pagewell/pgw_pdf_page_view_manager.h"
#include "pagewell/pgw_pdf_view_manager.h"
#include "pagewell/qt/pdf_page_view_widget.h"
#include "pagewell/qt/pdf_views.h"
#include "pdf_fixture.h"
#include "qt_wait.h"

namespace {

using pagewell::testing::FixtureFolder;
using pagewell::testing::waitFor;

// Collects the lines the runtime's console callback reports. A mutex guards the list, and lines()
// returns a copy, so has and hasPrefix search it without holding the lock.
class Console {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has(const std::string& line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  bool hasPrefix(const std::string& prefix) const {
    for (const auto& l : lines()) {
      if (l.starts_with(prefix)) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};


// Gives an empty string when the file cannot be opened.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PdfBundle, ReceivesLoadsPagesZoomLinksAndSelections) {
  FixtureFolder folder;
  const std::string viewer = folder.writeDocument("viewer.pdf", pagewell::testing::viewerDocument());
  // locked.pdf needs the user password "user", while owner.pdf has only an owner password and an
  // empty user password. An empty path from writeEncrypted is taken to mean qpdf is missing.
  const std::string locked = folder.writeEncrypted("locked.pdf", viewer, "user", "owner");
  const std::string owner = folder.writeEncrypted("owner.pdf", viewer, "", "owner");
  ASSERT_FALSE(locked.empty()) << "qpdf is not installed";

  // A real window that has been exposed gives the views a surface to draw into.
  QWidget window;
  window.resize(1024, 768);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  Console console;
  nm::jsc::RuntimeOptions options;
  options.console = [&](nm::jsc::ConsoleLevel, const std::string& line) { console.add(line); };
  // The runtime's exit request is ignored, so the test keeps running until stop.
  options.onExit = [](int) {};
  options.views = std::make_shared<arbelune::host::QtViewSurface>(window);
  nm::jsc::Runtime runtime(std::move(options));
  // The blob bridge, the PDF manager, both view managers and the view component are all registered
  // before start. The map passed to start carries the file paths, the password and a seconds value
  // of 0 for the bundle.
  runtime.addModule(arbelune::host::makeBlobBridgeModule);
  runtime.addModule(pagewell::makePdfManager);
  runtime.addModule(pagewell::pgwPdfViewManagerMaking(pagewell::qt::makeLegacyPdfView));
  runtime.addModule(pagewell::pgwPdfPageViewManagerMaking(pagewell::qt::makePdfPageViewWidget));
  runtime.addComponent(pagewell::qt::pdfViewComponent());
  const std::string bundle = std::string(EXAMPLES_DIR) + "/pdf_viewer.js";
  runtime.start(readFile(bundle), bundle,
                {{"pdf", viewer}, {"locked", locked}, {"password", "user"}, {"owner", owner}, {"seconds", 0}});

  // The three-page file reports its own message, and the blob message reports the one-page file
  // loaded through the blob bridge; both must arrive before any input is sent.
  ASSERT_TRUE(waitFor([&] { return console.has("message: pageChanged|3|3"); }));
  ASSERT_TRUE(waitFor([&] { return console.has("blob message: pageChanged|1|1"); }));
  // The viewer of the three-page file (its widget class has no meta-object of its own).
  pagewell::qt::ComponentPdfView* view = nullptr;
  // Among the window's direct children, the view whose document has three pages is picked.
  for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    auto* candidate = dynamic_cast<pagewell::qt::ComponentPdfView*>(child);
    if (candidate && candidate->component().pdfDocument()->pageCount() == 3) view = candidate;
  }
  ASSERT_TRUE(view);
  auto& pdfView = view->component().pdfView();
  // Converts a point in page coordinates into widget pixels, for the page that is currently shown.
  auto at = [&](int page, pagewell::Point p) {
    const auto v = pdfView.convertFromPage(p, page);
    return QPoint(int(v.x), int(v.y));
  };
  // The view goes to the first page, so that the page-0 coordinates below lie on screen.
  pdfView.goToFirstPage();
  // The lines awaited below pair with these gestures: a click on a link, a press-drag-release
  // across text, a click that clears the selection, and a double click that zooms.
  QTest::mouseClick(view, Qt::LeftButton, {}, at(0, {50, 110}));
  QTest::mousePress(view, Qt::LeftButton, {}, at(0, {21, 255}));
  QTest::mouseMove(view, at(0, {150, 255}));
  QTest::mouseRelease(view, Qt::LeftButton, {}, at(0, {150, 255}));
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(250, 400));
  QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(250, 400));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(250, 400));

  for (const char* line : {"supportPDFKit: true", "message: linkPressed|https://example.com/a?b=1",
                           "message: textSelected|Hello page one | with bar", "message: textSelectionCleared",
                           "message: scaleChanged|2.000000", "blob message: loadComplete|1|300.000000|200.000000|[]",
                           "loadFile locked without a password rejected: E_UNSPECIFIED Password required or "
                           "incorrect password.",
                           "loadFile owner password only: [2,3,200,300]"}) {
    // Each line is awaited on its own, since messages arrive asynchronously; their order is not
    // checked.
    EXPECT_TRUE(waitFor([&] { return console.has(line); })) << line;
  }
  EXPECT_TRUE(console.hasPrefix("message: loadComplete|3|500.000000|")) << "the outline follows";
  // Only the prefix is checked, since the tap's coordinates are not fixed.
  EXPECT_TRUE(console.hasPrefix("message: pageSingleTap|1|"));
  // Setting ARBELUNE_PRINT_BUNDLE prints every collected line.
  if (std::getenv("ARBELUNE_PRINT_BUNDLE")) {
    for (const auto& line : console.lines()) std::cout << line << "\n";
  }
  runtime.stop();
}

}  // namespace
