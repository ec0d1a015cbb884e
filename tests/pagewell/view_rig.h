#pragma once
// A component-made viewer on a manual main queue, with every change message
// and every document the view is given captured.

#include <memory>
#include <string>
#include <vector>

#include "pagewell/pgw_pdf_view.h"
#include "pdf_fixture.h"
#include "platform/manual_queue.h"

namespace pagewell::testing {

// Records the names each apply receives.
class RecordingPdfView : public PGWPdfView {
 public:
  explicit RecordingPdfView(platform::DispatchQueue& queue) : PGWPdfView({}, queue) {}
  void didSetProps(const std::vector<std::string>& changed) override {
    applied.push_back(changed);
    PGWPdfView::didSetProps(changed);
  }
  std::vector<std::vector<std::string>> applied;
};

// What JavaScript passes when it sets every prop to the view's own default.
inline PGWPdfViewProps defaultsWithPath(std::string path) {
  PGWPdfViewProps p{};
  p.path = std::move(path);
  p.page = 1;
  p.scale = 1;
  p.minScale = 1;
  p.maxScale = 3;
  p.enableAnnotationRendering = true;
  p.showsHorizontalScrollIndicator = true;
  p.showsVerticalScrollIndicator = true;
  p.scrollEnabled = true;
  p.enableDoubleTapZoom = true;
  p.fitPolicy = 2;
  p.spacing = 10;
  return p;
}

struct ViewRig {
  std::shared_ptr<platform::ManualQueue> main = platform::ManualQueue::make("main");
  std::unique_ptr<RecordingPdfView> view = std::make_unique<RecordingPdfView>(*main);
  std::vector<std::string> messages;
  int documentsShown = 0;
  FixtureFolder folder;
  PGWPdfViewProps props{};

  ViewRig() {
    view->setEventEmitter(std::make_shared<EventEmitter>([this](const std::string& event, const nm::Object& body) {
      EXPECT_EQ(event, "change");
      messages.push_back(*nm::find(body, "message")->getIf<std::string>());
    }));
    view->pdfView().notifications().addObserver(PdfView::documentChangedNotification,
                                                [this](const platform::Notification&) { ++documentsShown; });
  }
  // The messages that report a failure.
  std::vector<std::string> errors() const {
    std::vector<std::string> found;
    for (const auto& m : messages) {
      if (m.starts_with("error|")) found.push_back(m);
    }
    return found;
  }
  void update(const PGWPdfViewProps& next) {
    const PGWPdfViewProps previous = props;
    props = next;
    view->updateProps(next, previous);
  }
  void layOut(double width, double height) {
    view->updateLayoutMetrics({{0, 0, width, height}}, {view->frame()});
  }
};

}  // namespace pagewell::testing
