#pragma once
// The document view the viewer component drives: display settings, the
// scale factor with its bounds, the current page and navigation, and a page
// layout. Its first child is the scroll view that holds the pages.
//
// Where a platform document view leaves behaviour open, this one defines it:
// - setting the scale factor turns automatic scaling off and clamps the value
//   to [minimum, maximum]; a non-finite or non-positive value is ignored, and
//   so is a clamped result that is not positive (a zero maximum);
// - a new document makes its first page current and posts "document
//   changed", then "page changed"; later, "page changed" comes whenever the
//   current page moves;
// - pages are laid out in rows of displayed size × scale factor plus the
//   page-break margins, top to bottom, or left to right when horizontal
//   (right to left when also displayed right to left);
// - page space is the displayed (rotated) page, origin bottom left, y up.
// Notifications are posted synchronously on the view's own centre, so an
// observer sees only this view's changes.

#include <memory>
#include <optional>

#include "pagewell/geometry.h"
#include "pagewell/pdf_document.h"
#include "pagewell/view_node.h"
#include "platform/notification_center.h"

namespace pagewell {

enum class DisplayMode { SinglePage, SinglePageContinuous };
enum class DisplayDirection { Vertical, Horizontal };

struct PageViewControllerOptions {
  int spineLocation = 0;
  double interPageSpacing = 0;
  friend bool operator==(const PageViewControllerOptions&, const PageViewControllerOptions&) = default;
};

struct PdfDestination {
  int page = 0;
  Point point;  // page space
};

// Settings the view only stores; the painting widget reads them.
struct PdfDisplaySettings {
  DisplayMode mode = DisplayMode::SinglePageContinuous;
  DisplayDirection direction = DisplayDirection::Vertical;
  bool displaysRTL = false;
  bool displaysPageBreaks = true;
  EdgeInsets pageBreakMargins;
  bool pageShadowsEnabled = true;
  bool clearBackground = false;
  bool userInteractionEnabled = true;
  bool twoTapGesturesEnabled = true;
  // Set while the view pages through a page-view controller.
  std::optional<PageViewControllerOptions> pageViewController;
};

class PdfView : public ViewNode {
 public:
  static constexpr const char* documentChangedNotification = "PDFViewDocumentChanged";
  static constexpr const char* pageChangedNotification = "PDFViewPageChanged";
  static constexpr const char* scaleChangedNotification = "PDFViewScaleChanged";
  static constexpr const char* selectionChangedNotification = "PDFViewSelectionChanged";

  PdfView();
  ~PdfView() override;

  platform::NotificationCenter& notifications() { return notifications_; }

  void setDocument(std::shared_ptr<PdfDocument> document);
  const std::shared_ptr<PdfDocument>& document() const { return document_; }

  PdfDisplaySettings settings;

  bool autoScales() const { return autoScales_; }
  void setAutoScales(bool on) { autoScales_ = on; }
  double scaleFactor() const { return scaleFactor_; }
  void setScaleFactor(double factor);
  double minScaleFactor() const { return minScaleFactor_; }
  void setMinScaleFactor(double factor);
  double maxScaleFactor() const { return maxScaleFactor_; }
  void setMaxScaleFactor(double factor);

  // The current page index, none without a document with pages.
  std::optional<int> currentPage() const { return currentPage_; }
  void goToFirstPage();
  void goTo(const PdfDestination& destination);

  // Recomputes the page layout for the current settings and scale.
  void layoutDocumentView();
  int layoutPasses() const { return layoutPasses_; }
  // A page's displayed size × scale factor plus the page-break margins.
  Size rowSize(int page) const;
  // Where a page lies in the scroll view's content, margins excluded.
  Rect pageRect(int page) const;

  // The first child: the scroll view of the pages.
  ScrollView& scrollView() { return scrollView_; }

 private:
  void makeCurrent(std::optional<int> page);

  platform::NotificationCenter notifications_;
  ScrollView scrollView_;
  ViewNode documentView_;
  std::shared_ptr<PdfDocument> document_;
  bool autoScales_ = false;
  double scaleFactor_ = 1;
  double minScaleFactor_ = 0.25;
  double maxScaleFactor_ = 5;
  std::optional<int> currentPage_;
  int layoutPasses_ = 0;
};

}  // namespace pagewell
