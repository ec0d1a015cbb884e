#pragma once
// The document outline as the JSON text of the "loadComplete" message: a
// list of records {"children", "mNativePtr", "pageIdx", "title"}, pretty
// printed. Items without a label are left out; their labelled children go
// under the last item emitted one level above them.

#include <optional>
#include <string>

#include "pagewell/pdf_document.h"

namespace pagewell {

// "pageIdx" of an item whose destination has no page: the platform's
// not-found index, so that JavaScript asks for a page past the end.
inline constexpr const char* noPageIndex = "9223372036854775807";

std::string outlineJson(const std::optional<OutlineNode>& root);

}  // namespace pagewell
