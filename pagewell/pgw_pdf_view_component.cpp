/*
 * Pairs the viewer's component name with a maker that builds one at the given frame on the main
 * queue.
 */
#include "pagewell/pgw_pdf_view_component.h"

#include "pagewell/pgw_pdf_view.h"

namespace pagewell {

ComponentDescriptor PGWPdfViewCls() {
  return {PGWPdfView::componentName,
          [](const Rect& frame) -> std::unique_ptr<ComponentView> { return PGWPdfView::makeComponent(frame); }};
}

}  // namespace pagewell
