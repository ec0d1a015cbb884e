#pragma once
// The process-wide table of files the loader has opened; a file's index in
// it is its fileNo. Loads only append; the table is dropped as a whole when
// a loader goes, and numbering then starts at 0 again. Any thread: one lock
// orders appends, look-ups and the drop. Look-ups hand out shared
// ownership, so a page view still drawing a file keeps it open past a drop.

#include <cstdint>
#include <memory>

#include "pagewell/pdf_file.h"

namespace pagewell::pdfDocRefs {

// The new file's fileNo.
uint64_t append(std::shared_ptr<PdfFile> file);
// None when there is no table or no such entry.
std::shared_ptr<PdfFile> get(uint64_t fileNo);
void drop();

}  // namespace pagewell::pdfDocRefs
