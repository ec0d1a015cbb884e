/*
 * Keeps the table behind one mutex. append creates the table on first use and returns the new
 * slot's index, get checks bounds, and drop destroys the vector along with its references.
 */
#include "pagewell/pdf_doc_refs.h"

#include <mutex>
#include <optional>
#include <vector>

namespace pagewell::pdfDocRefs {
namespace {

std::mutex tableLock;
// None until the first load, and again after a drop.
std::optional<std::vector<std::shared_ptr<PdfFile>>> table;

}  // namespace

uint64_t append(std::shared_ptr<PdfFile> file) {
  std::lock_guard lock(tableLock);
  if (!table) table.emplace();
  table->push_back(std::move(file));
  // Computed under the lock, so two concurrent appends never get the same number.
  return table->size() - 1;
}

std::shared_ptr<PdfFile> get(uint64_t fileNo) {
  std::lock_guard lock(tableLock);
  if (!table || fileNo >= table->size()) return nullptr;
  return (*table)[fileNo];
}

void drop() {
  std::lock_guard lock(tableLock);
  table.reset();
}

}  // namespace pagewell::pdfDocRefs
