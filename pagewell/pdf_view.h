#pragma once
// The document view the viewer component drives: display settings, the
// scale factor with its bounds, the current page and navigation, a page
// layout, the selection and the links under the user's pointer. Its first
// child is the scroll view that holds the pages. A widget paints it and
// feeds it the user's input; everything here is toolkit-free.
//
// Where a platform document view leaves behaviour open, this one defines it:
// - automatic scaling fits the widest page to the view's width (vertical) or
//   the tallest to its height (horizontal), until a scale factor is set;
// - setting the scale factor turns automatic scaling off and clamps the value
//   to [minimum, maximum]; a non-finite or non-positive value is ignored, and
//   so is a clamped result that is not positive (a zero maximum). The page
//   point at the centre of the visible area stays there;
// - a new document makes its first page current and posts "document
//   changed", then "page changed"; later, "page changed" comes whenever the
//   current page moves: by navigation, or to the page under the centre of the
//   visible area (the nearest one) when the user scrolls;
// - pages are laid out in rows of displayed size × scale factor plus the
//   page-break margins, top to bottom, or left to right when horizontal
//   (right to left when also displayed right to left), each centred across
//   the rows; content smaller than the view is centred in it. Single-page
//   mode lays out the current page only;
// - going to a destination or a rectangle puts its top-left corner at the
//   top-left of the visible area, as far as the content allows;
// - page space is the displayed (rotated) page, origin bottom left, y up;
//   view points are the view's own, origin top left, y down.
// Notifications are posted synchronously on the view's own centre, so an
// observer sees only this view's changes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // Set while the view pages through a page-view controller: scrolling moves whole pages.
  std::optional<PageViewControllerOptions> pageViewController;
  friend bool operator==(const PdfDisplaySettings&, const PdfDisplaySettings&) = default;
};

// Selected words, page by page in reading order, and their text.
struct PdfSelection {
  struct Span {
    int page = 0;
    int firstWord = 0;
    int lastWord = 0;  // inclusive
    friend bool operator==(const Span&, const Span&) = default;
  };
  std::vector<Span> spans;
  std::string text;
  friend bool operator==(const PdfSelection&, const PdfSelection&) = default;
};

class PdfViewDelegate {
 public:
  virtual ~PdfViewDelegate() = default;
  // The user clicked a link to a web address. The view never opens it itself.
  virtual void willClickOnLink(const std::string& url) = 0;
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
  void setDelegate(PdfViewDelegate* delegate) { delegate_ = delegate; }
  void setFrame(const Rect& frame) override;

  void setDocument(std::shared_ptr<PdfDocument> document);
  const std::shared_ptr<PdfDocument>& document() const { return document_; }

  PdfDisplaySettings settings;

  bool autoScales() const { return autoScales_; }
  void setAutoScales(bool on);
  double scaleFactor() const { return scaleFactor_; }
  void setScaleFactor(double factor);
  // The user's zoom: the scale factor times `factor`, keeping the page point under `anchor` in place.
  void zoom(double factor, Point anchor);
  double minScaleFactor() const { return minScaleFactor_; }
  void setMinScaleFactor(double factor);
  double maxScaleFactor() const { return maxScaleFactor_; }
  void setMaxScaleFactor(double factor);

  // The current page index, none without a document with pages.
  std::optional<int> currentPage() const { return currentPage_; }
  void goToFirstPage();
  void goTo(const PdfDestination& destination);
  void goToRect(const Rect& pageRect, int page);

  // Recomputes the page layout for the current settings and scale.
  void layoutDocumentView();
  int layoutPasses() const { return layoutPasses_; }
  // A page's displayed size × scale factor plus the page-break margins.
  Size rowSize(int page) const;
  // Where a page lies in the scroll view's content, margins excluded; empty
  // for a page that is not laid out.
  Rect pageRect(int page) const;
  Size contentSize() const;

  // Where a page lies in the view's own coordinates.
  Rect pageFrame(int page) const;
  // Pages that show in the view, nearest the centre of the visible area first.
  std::vector<int> visiblePages() const;
  // The page under a view point; none between pages or outside them.
  std::optional<int> pageAt(Point viewPoint) const;
  std::optional<int> nearestPage(Point viewPoint) const;
  Point convertToPage(Point viewPoint, int page) const;
  Point convertFromPage(Point pagePoint, int page) const;

  // The user's scrolling; clamped to the content, and the current page follows it.
  void scrollTo(Point contentOffset);
  void scrollBy(double dx, double dy);
  // One page on (positive) or back, when paging through a page-view controller.
  void pageBy(int step);

  const std::optional<PdfSelection>& currentSelection() const { return selection_; }
  // Posts "selection changed" when the selection differs from the one held.
  void setCurrentSelection(std::optional<PdfSelection> selection);
  void clearSelection() { setCurrentSelection(std::nullopt); }
  // Every word from the one nearest `from` to the one nearest `to`, in reading order.
  std::optional<PdfSelection> selectionBetween(int fromPage, Point from, int toPage, Point to) const;

  std::optional<PdfLink> linkAt(Point viewPoint) const;
  // A click of the user's: a link is followed (a web address goes to the
  // delegate), anywhere else the selection is cleared.
  void click(Point viewPoint);
  // A drag of the user's from one view point to another selects the words between.
  void dragSelect(Point from, Point to);

  // The first child: the scroll view of the pages.
  ScrollView& scrollView() { return scrollView_; }
  const ScrollView& scrollView() const { return scrollView_; }

 private:
  struct Layout {
    // What the layout was computed for.
    const PdfDocument* document = nullptr;
    int pageCount = 0;
    double scale = 0;
    Size viewport;
    PdfDisplaySettings settings;
    std::optional<int> singlePage;
    // The result, in content coordinates.
    std::vector<Rect> pages;
    Size content;
  };

  const Layout& layout() const;
  Point contentOrigin() const;
  void makeCurrent(std::optional<int> page);
  void applyScale(double factor, Point anchor);
  void fitAutomatically();
  void placeTopLeft(Point contentPoint);
  Point clampedOffset(Point offset) const;
  int nearestWord(int page, Point pagePoint) const;

  platform::NotificationCenter notifications_;
  ScrollView scrollView_;
  ViewNode documentView_;
  PdfViewDelegate* delegate_ = nullptr;
  std::shared_ptr<PdfDocument> document_;
  bool autoScales_ = false;
  double scaleFactor_ = 1;
  double minScaleFactor_ = 0.1;
  double maxScaleFactor_ = 20;
  std::optional<int> currentPage_;
  std::optional<PdfSelection> selection_;
  int layoutPasses_ = 0;
  mutable Layout layout_;
};

}  // namespace pagewell
