#include "pagewell/pdf_file.h"

#include <algorithm>
#include <cmath>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include "platform/outside_path.h"

namespace pagewell {
namespace {

// Damaged files report every problem on stderr; the loader answers with its own messages.
void silenceLibraryMessages() {
  static const bool silenced = [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    return true;
  }();
  (void)silenced;
}

// The library's orientation enumerators are not in rotation order; map them by name.
int degreesOf(poppler::page::orientation_enum orientation) {
  switch (orientation) {
    case poppler::page::portrait: return 0;
    case poppler::page::landscape: return 90;
    case poppler::page::upside_down: return 180;
    case poppler::page::seascape: return 270;
  }
  return 0;
}

// Rendering adds its rotation to the page's own; this one cancels it.
poppler::rotation_enum undoing(int degrees) {
  switch (degrees) {
    case 90: return poppler::rotate_270;
    case 180: return poppler::rotate_180;
    case 270: return poppler::rotate_90;
    default: return poppler::rotate_0;
  }
}

Rect rectOf(const poppler::rectf& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// A bound on one page's raster, so that a tiny page in a huge view cannot exhaust memory.
constexpr double largestRasterPixels = 64.0 * 1024 * 1024;

}  // namespace

PdfFile::PdfFile(std::unique_ptr<poppler::document> document) : document_(std::move(document)) {}

PdfFile::~PdfFile() = default;

std::shared_ptr<PdfFile> PdfFile::open(const std::string& path) {
  silenceLibraryMessages();
  const auto bytes = platform::readRegularFile(path);
  if (!bytes) return nullptr;
  // The library takes the bytes over.
  poppler::byte_array data(bytes->begin(), bytes->end());
  std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&data));
  if (!document) return nullptr;
  return std::shared_ptr<PdfFile>(new PdfFile(std::move(document)));
}

bool PdfFile::needsPassword() const {
  std::lock_guard lock(mutex_);
  return document_->is_locked();
}

bool PdfFile::unlock(const std::string& password) {
  std::lock_guard lock(mutex_);
  // The library answers the locked state afterwards: false means it opened.
  return !document_->unlock(password, password);
}

int PdfFile::pageCount() const {
  std::lock_guard lock(mutex_);
  return document_->is_locked() ? 0 : document_->pages();
}

std::optional<PdfPageInfo> PdfFile::page(int number) const {
  std::lock_guard lock(mutex_);
  if (document_->is_locked() || number < 1 || number > document_->pages()) return std::nullopt;
  const std::unique_ptr<poppler::page> p(document_->create_page(number - 1));
  if (!p) return std::nullopt;
  return PdfPageInfo{rectOf(p->page_rect(poppler::media_box)), rectOf(p->page_rect(poppler::crop_box)),
                     degreesOf(p->orientation())};
}

QImage PdfFile::renderUnrotated(int number, double pixelsPerPoint) const {
  std::lock_guard lock(mutex_);
  if (document_->is_locked() || number < 1 || number > document_->pages()) return {};
  const std::unique_ptr<poppler::page> p(document_->create_page(number - 1));
  if (!p) return {};
  const poppler::rectf crop = p->page_rect(poppler::crop_box);
  const double area = crop.width() * crop.height();
  if (!(area > 0) || !(pixelsPerPoint > 0)) return {};
  const double scale = std::min(pixelsPerPoint, std::sqrt(largestRasterPixels / area));
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_argb32);
  const poppler::image image =
      renderer.render_page(p.get(), 72 * scale, 72 * scale, -1, -1, -1, -1, undoing(degreesOf(p->orientation())));
  if (!image.is_valid()) return {};
  return QImage(reinterpret_cast<const uchar*>(image.const_data()), image.width(), image.height(),
                image.bytes_per_row(), QImage::Format_ARGB32)
      .copy();
}

}  // namespace pagewell
