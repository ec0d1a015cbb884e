// The PDF viewer in a window, measured and photographed.
//   bench_pdf_viewer show PDF PAGE WIDTH
//       time from making the view to the first frame that shows page PAGE
//       (counted from 1) complete, in a view WIDTH pixels wide fitting the
//       page's width, and to the first frame that shows anything of it
//       (other pages in view may still be drawing);
//       prints "shown_ms <ms> first_drawn_ms <ms> pixels <w>x<h>"
//   bench_pdf_viewer scroll PDF SECONDS POINTS_PER_FRAME
//       scrolls down at 60 requests a second; prints frames painted per
//       second, paint time percentiles, how many frames still showed a page
//       waiting for its render and how many showed a page all white
//   bench_pdf_viewer screens PDF OUT_DIR
//       saves page1.png, page3.png (by "setNativePage") and zoom2.png (scale 2)
// It runs on whatever Qt platform is set (offscreen when none is).

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/qt_main_queue.h"
#include "pagewell/qt/pdf_views.h"

namespace {

using pagewell::qt::ComponentPdfView;

constexpr int viewHeight = 800;

nm::Object viewerProps(const std::string& pdf, int page) {
  return {{"path", pdf},
          {"page", page},
          {"scale", 1},
          {"minScale", 1},
          {"maxScale", 3},
          {"enableAnnotationRendering", true},
          {"showsHorizontalScrollIndicator", true},
          {"showsVerticalScrollIndicator", true},
          {"scrollEnabled", true},
          {"enableDoubleTapZoom", true},
          {"fitPolicy", 0},
          {"spacing", 10}};
}

struct Bench {
  QWidget window;
  nm::ViewDef def = pagewell::qt::pdfViewComponent();
  std::unique_ptr<ComponentPdfView> view;

  void open(const std::string& pdf, int page, int width) {
    window.resize(width, viewHeight);
    window.setStyleSheet("background: #3a3d41");
    window.show();
    view.reset(static_cast<ComponentPdfView*>(def.make(&window).release()));
    view->senderToConnect(pagewell::PGWPdfView::changeEvent).connect([](const nm::Object&) {});
    def.prepareProps(viewerProps(pdf, page))(*view);
    view->setGeometry(0, 0, width, viewHeight);
    view->show();
  }
  // Runs the event loop until the last frame painted had every page
  // complete, or only `page` (counted from 0) when one is given; `drawn` is
  // called once, at the first frame that showed something of every page or
  // of that one.
  bool settle(const std::function<void()>& drawn = {}, std::optional<int> page = {}, int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    const int before = view->framesPainted();
    int seen = before;
    bool reported = !drawn;
    // The loop sleeps until something happens, as an application's would,
    // leaving the cores to the renders; the timer only bounds the wait.
    QTimer wake;
    wake.start(100);
    while (clock.elapsed() < timeoutMs) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (view->framesPainted() == seen) continue;
      seen = view->framesPainted();
      if (page && !shows(*page)) continue;
      if (!reported && (page ? !view->pageBlankLastFrame(*page) : view->pagesBlankLastFrame() == 0)) {
        reported = true;
        drawn();
      }
      if (page ? !view->pageWaitingLastFrame(*page) : view->pagesWaitingLastFrame() == 0) return true;
    }
    return false;
  }
  // The page is in view of the document shown.
  bool shows(int page) {
    auto& v = view->component().pdfView();
    const auto visible = v.document() ? v.visiblePages() : std::vector<int>{};
    return std::find(visible.begin(), visible.end(), page) != visible.end();
  }
  void save(const std::string& path) {
    view->repaint();
    window.grab().toImage().save(QString::fromStdString(path));
    std::printf("saved %s\n", path.c_str());
  }
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

int show(const std::string& pdf, int page, int width) {
  QElapsedTimer clock;
  clock.start();
  Bench b;
  b.open(pdf, page, width);
  double drawnMs = 0;
  if (!b.settle([&] { drawnMs = clock.nsecsElapsed() / 1e6; }, page - 1)) return 1;
  const auto& v = b.view->component().pdfView();
  const auto shown = v.pageFrame(page - 1);
  std::printf("shown_ms %.2f first_drawn_ms %.2f pixels %.0fx%.0f\n", clock.nsecsElapsed() / 1e6, drawnMs,
              shown.width * b.view->devicePixelRatioF(), shown.height * b.view->devicePixelRatioF());
  return 0;
}

int scroll(const std::string& pdf, double seconds, double pointsPerFrame) {
  QElapsedTimer opened;
  opened.start();
  Bench b;
  b.open(pdf, 1, 600);
  if (!b.settle()) return 1;
  std::printf("pages in view complete after %.0f ms; scrolling from there\n", opened.nsecsElapsed() / 1e6);
  auto& pdfView = b.view->component().pdfView();
  std::vector<double> paintMs;
  int waiting = 0;
  int blank = 0;
  int frames = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&tick, &QTimer::timeout, [&] {
    pdfView.scrollBy(0, pointsPerFrame);
    QElapsedTimer paint;
    paint.start();
    b.view->repaint();  // the frame this request asks for, painted now
    paintMs.push_back(paint.nsecsElapsed() / 1e6);
    ++frames;
    if (b.view->pagesWaitingLastFrame() > 0) ++waiting;
    if (b.view->pagesBlankLastFrame() > 0) ++blank;
    if (clock.elapsed() >= seconds * 1000) QApplication::quit();
  });
  tick.start(1000 / 60);
  QApplication::exec();
  const double elapsed = clock.nsecsElapsed() / 1e9;
  const auto current = pdfView.currentPage();
  std::printf("scrolled to page %d of %d in %.2f s at %.0f points a frame\n", current ? *current + 1 : 0,
              pdfView.document()->pageCount(), elapsed, pointsPerFrame);
  std::printf(
      "frames_per_second %.1f paint_ms p50 %.2f p99 %.2f max %.2f frames_with_a_page_waiting %d "
      "frames_with_a_page_blank %d of %d\n",
      frames / elapsed, percentile(paintMs, 0.5), percentile(paintMs, 0.99), percentile(paintMs, 1.0), waiting, blank,
      frames);
  return 0;
}

int screens(const std::string& pdf, const std::string& out) {
  Bench b;
  b.open(pdf, 1, 600);
  if (!b.settle()) return 1;
  b.save(out + "/page1.png");
  b.view->setNativePage({3});
  if (!b.settle()) return 1;
  b.save(out + "/page3.png");
  // A scale of 2 through the props, as JavaScript sets it: the update reloads and shows page 1.
  b.def.prepareProps({{"scale", 2}})(*b.view);
  if (!b.settle()) return 1;
  b.save(out + "/zoom2.png");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  platform::installMainQueue(arbelune::host::makeQtMainQueue());
  const std::string mode = argc > 1 ? argv[1] : "";
  int status = 2;
  if (mode == "show" && argc == 5) {
    status = show(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  } else if (mode == "scroll" && argc == 5) {
    status = scroll(argv[2], std::atof(argv[3]), std::atof(argv[4]));
  } else if (mode == "screens" && argc == 4) {
    status = screens(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "usage: bench_pdf_viewer show PDF PAGE WIDTH | scroll PDF SECONDS POINTS | screens PDF DIR\n");
  }
  platform::installMainQueue(nullptr);
  return status;
}
