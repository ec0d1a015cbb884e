/*
 * The default layout update takes only the new frame; the default command handler does nothing.
 */
#include "pagewell/component_view.h"

namespace pagewell {

void ComponentView::updateLayoutMetrics(const LayoutMetrics& next, const LayoutMetrics&) { setFrame(next.frame); }

void ComponentView::handleCommand(std::string_view, const nm::Array&) {}

}  // namespace pagewell
