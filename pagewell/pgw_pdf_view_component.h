#pragma once
// How the component system finds the viewer: the descriptor of the
// "PGWPdfView" component class.

#include "pagewell/component_registry.h"

namespace pagewell {

ComponentDescriptor PGWPdfViewCls();

}  // namespace pagewell
