#include "pagewell/pgw_pdf_view_manager.h"

#include "pagewell/pgw_pdf_view.h"
#include "pagewell/system_version.h"

namespace pagewell {
namespace {

// The typed prop table, in declaration order. Its two event callbacks,
// onChange and onTextSelectionChange, are declared so that JavaScript may
// listen to them; the host holds the listeners, and the view never calls them.
nm::ViewDef pdfViewDef(const PGWPdfViewManager::ViewMaker& makeView) {
  nm::ViewDef def(PGWPdfView::componentName);
  def.events({"onChange", "onTextSelectionChange"})
      .prop("path", &PGWPdfView::setPath)
      .prop("page", &PGWPdfView::setPage)
      .prop("scale", &PGWPdfView::setScale)
      .prop("minScale", &PGWPdfView::setMinScale)
      .prop("maxScale", &PGWPdfView::setMaxScale)
      .prop("horizontal", &PGWPdfView::setHorizontal)
      .prop("showsHorizontalScrollIndicator", &PGWPdfView::setShowsHorizontalScrollIndicator)
      .prop("showsVerticalScrollIndicator", &PGWPdfView::setShowsVerticalScrollIndicator)
      .prop("scrollEnabled", &PGWPdfView::setScrollEnabled)
      .prop("enablePaging", &PGWPdfView::setEnablePaging)
      .prop("enableRTL", &PGWPdfView::setEnableRTL)
      .prop("enableAnnotationRendering", &PGWPdfView::setEnableAnnotationRendering)
      .prop("enableDoubleTapZoom", &PGWPdfView::setEnableDoubleTapZoom)
      .prop("fitPolicy", &PGWPdfView::setFitPolicy)
      .prop("spacing", &PGWPdfView::setSpacing)
      .prop("password", &PGWPdfView::setPassword)
      .prop("singlePage", &PGWPdfView::setSinglePage)
      .prop("enableTextSelection", &PGWPdfView::setEnableTextSelection)
      .factory([makeView](void* parent) -> std::unique_ptr<nm::NativeView> {
        if (!systemVersionAtLeast(PGWPdfViewManager::minimumSystemVersion)) return nullptr;
        return makeView(Bridge::current(), parent);
      });
  return def;
}

}  // namespace

PGWPdfViewManager::PGWPdfViewManager(std::weak_ptr<nm::HostContext> context, ViewMaker makeView)
    : nm::Module(std::move(context)), makeView_(std::move(makeView)) {
  if (!makeView_) makeView_ = [](Bridge* bridge, void*) { return PGWPdfView::makeLegacy(bridge); };
}

nm::ModuleDefinition PGWPdfViewManager::definition() {
  nm::ModuleDefinition d(moduleName);
  // A response callback, called with the one-element list [supported]; the
  // call itself returns nothing, and the callback runs after it.
  d.function("supportPDFKit", [](nm::Callback callback) {
    callback(nm::Array{systemVersionAtLeast(minimumSystemVersion)});
  });
  d.view(pdfViewDef(makeView_));
  return d;
}

std::shared_ptr<nm::Module> makePGWPdfViewManager(std::weak_ptr<nm::HostContext> context) {
  return std::make_shared<PGWPdfViewManager>(std::move(context));
}

nm::ModuleFactory pgwPdfViewManagerMaking(PGWPdfViewManager::ViewMaker makeView) {
  return [makeView = std::move(makeView)](std::weak_ptr<nm::HostContext> context) -> std::shared_ptr<nm::Module> {
    return std::make_shared<PGWPdfViewManager>(std::move(context), makeView);
  };
}

}  // namespace pagewell
