#pragma once
// One page of a file the loader opened, drawn to fit and centred on white.
// The view's props say which (`fileNo`, `page` counted from 1); its layer
// draws it once the view's first layout has given the layer its parent.
// Main thread only.

#include <cstdint>
#include <functional>

#include "modules/framework/view_def.h"
#include "pagewell/geometry.h"
#include "pagewell/pdf_drawing_context.h"

namespace pagewell {

class PGWPdfPageView;

// The pixels per point of the main screen; the Qt host sets its own.
double mainScreenScale();
void setMainScreenScale(double scale);

class CAPdfLayer {
 public:
  const PGWPdfPageView* parentView = nullptr;
  bool opaqueWhiteBackground = false;
  // Backing pixels per point: the main screen's, lowered for a frame so large
  // that its backing store would outgrow what any screen shows.
  double contentsScale = 1;

  void setNeedsDisplay();
  int displayRequests() const { return displayRequests_; }
  // Where redraw requests go: the widget that shows the layer.
  void setDisplayHandler(std::function<void()> handler) { displayHandler_ = std::move(handler); }

  // Draws nothing without a parent view, a file or its page, or an empty frame.
  void drawInContext(PdfDrawingContext& context) const;

 private:
  int displayRequests_ = 0;
  std::function<void()> displayHandler_;
};

class PGWPdfPageView : public nm::NativeView {
 public:
  static constexpr const char* componentName = "PGWPdfPageView";

  void setFileNo(int32_t fileNo) { fileNo_ = fileNo; }
  void setPage(int32_t page) { page_ = page; }
  int32_t fileNo() const { return fileNo_; }
  int32_t page() const { return page_; }
  const Rect& frame() const { return frame_; }

  void didSetProps(const std::vector<std::string>& changed) override;
  // The legacy view manager's layout call.
  void setLegacyFrame(const Rect& frame);

  CAPdfLayer& layer() { return layer_; }

 private:
  int32_t fileNo_ = 0;
  int32_t page_ = 0;
  Rect frame_;
  CAPdfLayer layer_;
};

}  // namespace pagewell
