#pragma once
// The PDF viewer component: one document view inside the JavaScript
// application. Props arrive either as a whole record from the component
// system (updateProps) or one by one from the legacy view manager followed by
// didSetProps; both end in the same ordered apply. Messages leave as single
// texts on the "change" event of the component's emitter; a legacy-made view
// has no emitter and sends nothing. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/framework/view_def.h"
#include "pagewell/bridge.h"
#include "pagewell/component_view.h"
#include "pagewell/gestures.h"
#include "pagewell/pdf_view.h"
#include "pagewell/pgw_pdf_view_props.h"
#include "platform/dispatch.h"

namespace pagewell {

class PGWPdfView : public ComponentView, public nm::NativeView, PdfViewDelegate, GestureDelegate {
 public:
  static constexpr const char* componentName = "PGWPdfView";
  static constexpr const char* changeEvent = "change";

  // The component path: the frame, the default props record, then the view's defaults.
  static std::unique_ptr<PGWPdfView> makeComponent(const Rect& frame,
                                                   platform::DispatchQueue& mainQueue = platform::mainQueue());
  // The legacy path: the bridge is kept for the view's lifetime and never used.
  static std::unique_ptr<PGWPdfView> makeLegacy(Bridge* bridge,
                                                platform::DispatchQueue& mainQueue = platform::mainQueue());
  ~PGWPdfView() override;

  // Component path.
  void updateProps(const PGWPdfViewProps& next, const PGWPdfViewProps& previous);
  void updateLayoutMetrics(const LayoutMetrics& next, const LayoutMetrics& previous) override;
  // "setNativePage" with one integer; anything else is ignored.
  void handleCommand(std::string_view name, const nm::Array& args) override;
  bool shouldBeRecycled() const override { return false; }
  void prepareForRecycle() override;

  // Legacy path: the per-prop setters of the manager's prop table, then
  // didSetProps with the names of the batch; the manager's frame.
  void setPath(std::optional<std::string> path) { path_ = std::move(path); }
  void setPage(int32_t page) { page_ = page; }
  void setScale(float scale) { scale_ = scale; }
  void setMinScale(float scale) { minScale_ = scale; }
  void setMaxScale(float scale) { maxScale_ = scale; }
  void setHorizontal(bool on) { horizontal_ = on; }
  void setShowsHorizontalScrollIndicator(bool on) { showsHorizontalScrollIndicator_ = on; }
  void setShowsVerticalScrollIndicator(bool on) { showsVerticalScrollIndicator_ = on; }
  void setScrollEnabled(bool on) { scrollEnabled_ = on; }
  void setEnablePaging(bool on) { enablePaging_ = on; }
  void setEnableRTL(bool on) { enableRTL_ = on; }
  void setEnableAnnotationRendering(bool on) { enableAnnotationRendering_ = on; }
  void setEnableDoubleTapZoom(bool on) { enableDoubleTapZoom_ = on; }
  void setFitPolicy(int32_t policy) { fitPolicy_ = policy; }
  void setSpacing(int32_t spacing) { spacing_ = spacing; }
  void setPassword(std::optional<std::string> password) { password_ = std::move(password); }
  void setSinglePage(bool on) { singlePage_ = on; }
  void setEnableTextSelection(bool on) { enableTextSelection_ = on; }
  void setLegacyFrame(const Rect& frame);

  // Applies the named props: stored until the first layout, at once after it.
  void didSetProps(const std::vector<std::string>& changed) override;
  void setNativePage(int32_t page);
  // Sends one text on the change channel; dropped without an emitter.
  void notifyOnChangeWithMessage(const std::string& message) const;

  // State, for the view's painter and for inspection.
  const std::optional<std::string>& path() const { return path_; }
  const std::optional<std::string>& password() const { return password_; }
  int32_t page() const { return page_; }
  float scale() const { return scale_; }
  float fixScaleFactor() const { return fixScaleFactor_; }
  bool initialed() const { return initialed_; }
  const std::shared_ptr<PdfDocument>& pdfDocument() const { return pdfDocument_; }
  PdfView& pdfView() { return *pdfView_; }
  Bridge* bridge() const { return bridge_; }
  bool enableTextSelection() const { return enableTextSelection_; }
  bool enableDoubleTapZoom() const { return enableDoubleTapZoom_; }
  bool singlePage() const { return singlePage_; }
  const std::optional<std::string>& selectedText() const { return selectedText_; }
  const std::optional<PdfSelection>& currentPDFSelection() const { return currentPDFSelection_; }

  // Where the widget delivers the user's touches, in the component's coordinates.
  GestureSurface& gestures() { return *gestures_; }

  // The reactions to the document view and to the recognisers.
  void onDocumentChanged();
  void onPageChanged();
  void onScaleChanged();
  void handleSelectionChanged();
  void handleDoubleTap(GestureRecognizer& recognizer);
  void handleSingleTap(GestureRecognizer& recognizer);
  void handlePinch(GestureRecognizer& recognizer);
  std::string getTableContents() const;

 protected:
  PGWPdfView(const Rect& frame, platform::DispatchQueue& mainQueue, Bridge* bridge = nullptr);

 private:
  // The document view's link delegate.
  void willClickOnLink(const std::string& url) override;
  // The delegate of the double-tap, single-tap and pinch recognisers.
  bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override;
  bool shouldRecognizeSimultaneously(GestureRecognizer& recognizer, GestureRecognizer& other) override;

  void initCommonProps();
  void observePdfView();
  void bindTap();
  void unbindTap();
  void layOut(const Rect& frame);

  // The apply steps, in the order didSetProps runs them.
  bool loadDocument();
  std::shared_ptr<PdfDocument> openFromPath();
  void applySpacing();
  void applyAnnotations();
  void applyFit();
  void applyScale();
  void applyDirection();
  void applyPaging();
  void applySinglePage();
  void applyScrollIndicators();
  void applyScrolling();
  void applyPage();
  Point startOfContent() const;
  void finishApply();

  platform::DispatchQueue& mainQueue_;
  // Posted work holds this weakly, so it does nothing once the view is gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  Bridge* bridge_ = nullptr;

  std::optional<std::string> path_;
  int32_t page_ = 1;
  float scale_ = 1;
  float minScale_ = 1;
  float maxScale_ = 3;
  bool horizontal_ = false;
  bool showsHorizontalScrollIndicator_ = true;
  bool showsVerticalScrollIndicator_ = true;
  bool scrollEnabled_ = true;
  bool enablePaging_ = false;
  bool enableRTL_ = false;
  bool enableAnnotationRendering_ = true;
  bool enableDoubleTapZoom_ = true;
  int32_t fitPolicy_ = 2;
  int32_t spacing_ = 10;
  std::optional<std::string> password_;
  bool singlePage_ = false;
  bool enableTextSelection_ = true;

  std::unique_ptr<PdfView> pdfView_;
  std::shared_ptr<PdfDocument> pdfDocument_;
  float fixScaleFactor_ = -1;
  bool initialed_ = false;
  std::optional<std::vector<std::string>> changedProps_;
  std::optional<std::string> selectedText_;
  std::optional<PdfSelection> currentPDFSelection_;

  std::unique_ptr<GestureSurface> gestures_;
  std::unique_ptr<TapRecognizer> doubleTapRecognizer_;
  std::unique_ptr<TapRecognizer> singleTapRecognizer_;
  std::unique_ptr<PinchRecognizer> pinchRecognizer_;
  std::unique_ptr<LongPressRecognizer> longPressRecognizer_;
  std::unique_ptr<TapRecognizer> doubleTapEmptyRecognizer_;
};

}  // namespace pagewell
