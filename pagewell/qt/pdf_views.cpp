/*
 * Binds the document view to Qt widgets in two ways. LegacyPdfView is both the widget and the
 * PGWPdfView, and is given no event emitter here. ComponentPdfView owns a view made by the
 * component class, sends that view's events through the host's event sender, and applies props in
 * batches. Both attach their view when built, detach it in their own destructor, and pass the
 * widget's geometry to the view on each resize.
 */
#include "pagewell/qt/pdf_views.h"

#include <QResizeEvent>

#include "pagewell/pgw_pdf_view_component.h"
#include "platform/dispatch.h"

namespace pagewell::qt {
namespace {

Rect frameOf(const QWidget& widget) {
  const QRect g = widget.geometry();
  return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

}  // namespace

LegacyPdfView::LegacyPdfView(QWidget* parent, Bridge* bridge)
    : PdfViewWidget(parent), PGWPdfView({}, platform::mainQueue(), bridge) {
  // The object attaches itself, so its own display handler triggers its repaints.
  attach(*this);
}

// The component part goes first: nothing may paint it once it has.
LegacyPdfView::~LegacyPdfView() { detach(); }

void LegacyPdfView::resizeEvent(QResizeEvent* event) {
  PdfViewWidget::resizeEvent(event);
  setLegacyFrame(frameOf(*this));
}

std::unique_ptr<PGWPdfView> makeLegacyPdfView(Bridge* bridge, void* parentWidget) {
  return std::make_unique<LegacyPdfView>(static_cast<QWidget*>(parentWidget), bridge);
}

ComponentPdfView::ComponentPdfView(QWidget* parent) : PdfViewWidget(parent) {
  std::unique_ptr<ComponentView> made = PGWPdfViewCls().make({});
  // make returns the view as its base type; the cast takes ownership of it as a PGWPdfView.
  view_.reset(static_cast<PGWPdfView*>(made.release()));
  view_->setEventEmitter(std::make_shared<EventEmitter>(
      [this](const std::string& event, const nm::Object& body) { eventSender(event)(body); }));
  attach(*view_);
}

ComponentPdfView::~ComponentPdfView() { detach(); }

void ComponentPdfView::didSetProps(const std::vector<std::string>&) {
  // Prop setters write only into staged_, and the batch is applied here together with the previous
  // record, so the view can compare old and new values. A prop left out of a batch keeps its last
  // staged value.
  const PGWPdfViewProps previous = current_;
  current_ = staged_;
  view_->updateProps(current_, previous);
  update();
}

void ComponentPdfView::setNativePage(const nm::Array& args) { view_->handleCommand("setNativePage", args); }

void ComponentPdfView::resizeEvent(QResizeEvent* event) {
  PdfViewWidget::resizeEvent(event);
  // The view gets the new frame together with its current frame as the old one.
  view_->updateLayoutMetrics({frameOf(*this)}, {view_->frame()});
}

nm::ViewDef pdfViewComponent() {
  using V = ComponentPdfView;
  using P = PGWPdfViewProps;
  // This table declares only the change event and the setNativePage command, and its factory makes
  // no system version check.
  nm::ViewDef def(PGWPdfView::componentName);
  // The record's fields, in the order JavaScript's declaration gives them.
  def.events({PGWPdfView::changeEvent})
      .prop("path", &V::stage<&P::path>)
      .prop("page", &V::stage<&P::page>)
      .prop("scale", &V::stage<&P::scale>)
      .prop("minScale", &V::stage<&P::minScale>)
      .prop("maxScale", &V::stage<&P::maxScale>)
      .prop("horizontal", &V::stage<&P::horizontal>)
      .prop("enablePaging", &V::stage<&P::enablePaging>)
      .prop("enableRTL", &V::stage<&P::enableRTL>)
      .prop("enableAnnotationRendering", &V::stage<&P::enableAnnotationRendering>)
      .prop("showsHorizontalScrollIndicator", &V::stage<&P::showsHorizontalScrollIndicator>)
      .prop("showsVerticalScrollIndicator", &V::stage<&P::showsVerticalScrollIndicator>)
      .prop("scrollEnabled", &V::stage<&P::scrollEnabled>)
      .prop("enableAntialiasing", &V::stage<&P::enableAntialiasing>)
      .prop("enableDoubleTapZoom", &V::stage<&P::enableDoubleTapZoom>)
      .prop("fitPolicy", &V::stage<&P::fitPolicy>)
      .prop("spacing", &V::stage<&P::spacing>)
      .prop("password", &V::stage<&P::password>)
      .prop("singlePage", &V::stage<&P::singlePage>)
      .command("setNativePage", &V::setNativePage)
      .factory([](void* parent) -> std::unique_ptr<nm::NativeView> {
        return std::make_unique<ComponentPdfView>(static_cast<QWidget*>(parent));
      });
  return def;
}

}  // namespace pagewell::qt
