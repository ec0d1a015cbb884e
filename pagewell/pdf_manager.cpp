/*
 * Serves the loader module's one asynchronous call and the table lookup: loadFile checks, decodes
 * and opens the path, unlocks the file, reads its page count and first page size, then appends it
 * to the shared table, logs the result and resolves the promise.
 */
#include "pagewell/pdf_manager.h"

#include <cstdio>
#include <filesystem>

#include "pagewell/local_path.h"
#include "pagewell/pdf_doc_refs.h"
#include "pagewell/percent_decoding.h"
#include "platform/system_log.h"

namespace pagewell {
namespace {

std::string loadFailed(const std::string& path) { return "Load pdf failed. path=" + path; }

// The page size JavaScript lays the page out with: the media box, turned with the page.
std::pair<double, double> firstPageSize(const PdfFile& file) {
  // Page 1 may be missing, as in a file with no pages; then the size is 0 × 0. A 612 × 792 media
  // box on a page turned 90 degrees gives 792 × 612.
  const auto first = file.page(1);
  if (!first) return {0, 0};
  const Size box = first->mediaBox.size();
  const bool turned = first->rotation == 90 || first->rotation == 270;
  return turned ? std::pair{box.height, box.width} : std::pair{box.width, box.height};
}

}  // namespace

PdfManager::~PdfManager() { pdfDocRefs::drop(); }

nm::ModuleDefinition PdfManager::definition() {
  nm::ModuleDefinition d(moduleName);
  d.asyncFunction("loadFile", [this](std::optional<std::string> path, std::optional<std::string> password,
                                     nm::Promise promise) { loadFile(path, password, promise); });
  return d;
}

void PdfManager::loadFile(const std::optional<std::string>& path, const std::optional<std::string>& password,
                          const nm::Promise& promise) const {
  if (!path || path->empty()) {
    promise.reject(nm::unspecifiedErrorCode, loadFailed("null"));
    return;
  }
  // Undecodable text such as "100%.pdf" is opened as written; "a%20b.pdf" opens "a b.pdf".
  const std::string decoded = decodePercentEscapes(*path).value_or(*path);
  // Only local files: an address of another machine is never fetched.
  const std::shared_ptr<PdfFile> file = namesNetworkAddress(decoded) ? nullptr : PdfFile::open(decoded);
  if (!file) {
    // The message names the path as passed in, not the decoded one.
    promise.reject(nm::unspecifiedErrorCode, loadFailed(*path));
    return;
  }
  // A password is tried only when the file asks for one; otherwise any password given is ignored.
  if (file->needsPassword() && !(password && file->unlock(*password))) {
    promise.reject(nm::unspecifiedErrorCode, "Password required or incorrect password.");
    return;
  }
  // Read before the file joins the table, where a page view may already draw it.
  const int pages = file->pageCount();
  const auto [width, height] = firstPageSize(*file);
  const uint64_t fileNo = pdfDocRefs::append(file);

  char line[512];
  std::snprintf(line, sizeof line, "<%p %s:(%d)> Pdf loaded numberOfPages=%d, fileNo=%lu, pageWidth=%f, pageHeight=%f",
                static_cast<const void*>(this), std::filesystem::path(__FILE__).filename().c_str(), __LINE__, pages,
                static_cast<unsigned long>(fileNo), width, height);
  platform::logSystem(line);
  // The file number travels as a double, exact up to 2^53, and the sizes as floats.
  promise.resolve(nm::Array{static_cast<double>(fileNo), pages, static_cast<float>(width), static_cast<float>(height)});
}

std::shared_ptr<PdfFile> PdfManager::getPdf(uint64_t fileNo) { return pdfDocRefs::get(fileNo); }

std::shared_ptr<nm::Module> makePdfManager(std::weak_ptr<nm::HostContext> context) {
  return std::make_shared<PdfManager>(std::move(context));
}

}  // namespace pagewell
