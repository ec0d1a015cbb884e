#pragma once
// A PDF file as the loader and the single-page view use it: open, unlock,
// page count, the page boxes and rotation, and the page drawn unrotated.
// Unlike the viewer's document these are shared between the loader's queue
// and the main thread, so every call takes the file's own lock.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QImage>

#include "pagewell/geometry.h"

namespace poppler {
class document;
}

namespace pagewell {

struct PdfPageInfo {
  Rect mediaBox;  // in the page's own user space, y up
  Rect cropBox;
  int rotation = 0;  // clockwise degrees: 0, 90, 180 or 270
};

class PdfFile {
 public:
  // Null when the file cannot be read or is no PDF.
  static std::shared_ptr<PdfFile> open(const std::string& path);
  ~PdfFile();
  PdfFile(const PdfFile&) = delete;
  PdfFile& operator=(const PdfFile&) = delete;

  // True while a user password is needed; a file with only an owner password opens without one.
  bool needsPassword() const;
  // True when the file is unlocked afterwards.
  bool unlock(const std::string& password);
  // 0 while locked.
  int pageCount() const;
  // Pages count from 1; none for a number outside the document.
  std::optional<PdfPageInfo> page(int number) const;
  // The crop box of a page, unrotated, at `pixelsPerPoint`; a null image for no page.
  QImage renderUnrotated(int number, double pixelsPerPoint) const;

 private:
  explicit PdfFile(std::unique_ptr<poppler::document> document);

  mutable std::mutex mutex_;
  std::unique_ptr<poppler::document> document_;
};

}  // namespace pagewell
