#include "pagewell/pgw_pdf_view_manager.h"

#include "pagewell/pgw_pdf_view.h"
#include "pagewell/system_version.h"

namespace pagewell {
namespace {

// The typed prop table, in declaration order. The two event callbacks
// (onChange, onTextSelectionChange) stay with the host, as every handler does.
nm::ViewDef pdfViewDef() {
  nm::ViewDef def(PGWPdfView::componentName);
  def.prop("path", &PGWPdfView::setPath)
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
      .factory([](void*) -> std::unique_ptr<nm::NativeView> {
        if (!systemVersionAtLeast(PGWPdfViewManager::minimumSystemVersion)) return nullptr;
        return PGWPdfView::makeLegacy(Bridge::current());
      });
  return def;
}

}  // namespace

nm::ModuleDefinition PGWPdfViewManager::definition() {
  nm::ModuleDefinition d(moduleName);
  // Answered through the promise as the one-element list the callback form gives.
  d.asyncFunction("supportPDFKit", [](nm::Promise promise) {
    promise.resolve(nm::Array{systemVersionAtLeast(minimumSystemVersion)});
  });
  d.view(pdfViewDef());
  return d;
}

std::shared_ptr<nm::Module> makePGWPdfViewManager(std::weak_ptr<nm::HostContext> context) {
  return std::make_shared<PGWPdfViewManager>(std::move(context));
}

}  // namespace pagewell
