/*
 * Publishes the single-page view to the host. The constructor keeps a view maker, and with none
 * given it falls back to one that builds a `PGWPdfPageView` without a widget and ignores the
 * parent. `definition()` registers the view's component name, the `fileNo` and `page` setters, and
 * a factory that passes the host's parent to that maker. `pgwPdfPageViewManagerMaking` puts the
 * same construction behind a module factory, and each call of that factory makes a new manager.
 */
#include "pagewell/pgw_pdf_page_view_manager.h"

#include "pagewell/pgw_pdf_page_view.h"

namespace pagewell {

PGWPdfPageViewManager::PGWPdfPageViewManager(std::weak_ptr<nm::HostContext> context, ViewMaker makeView)
    : nm::Module(std::move(context)), makeView_(std::move(makeView)) {
  if (!makeView_) makeView_ = [](void*) { return std::make_unique<PGWPdfPageView>(); };
}

nm::ModuleDefinition PGWPdfPageViewManager::definition() {
  nm::ModuleDefinition d(moduleName);
  nm::ViewDef view(PGWPdfPageView::componentName);
  view.prop("fileNo", &PGWPdfPageView::setFileNo)
      .prop("page", &PGWPdfPageView::setPage)
      .factory([make = makeView_](void* parent) -> std::unique_ptr<nm::NativeView> { return make(parent); });
  d.view(std::move(view));
  return d;
}

nm::ModuleFactory pgwPdfPageViewManagerMaking(PGWPdfPageViewManager::ViewMaker makeView) {
  return [makeView = std::move(makeView)](std::weak_ptr<nm::HostContext> context) -> std::shared_ptr<nm::Module> {
    return std::make_shared<PGWPdfPageViewManager>(std::move(context), makeView);
  };
}

}  // namespace pagewell
