#pragma once
// An opened PDF document: the calls the viewer needs from the PDF library.
// Main thread only: the library's documents are not safe across threads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include "pagewell/geometry.h"

namespace Poppler {
class Document;
}

namespace pagewell {

class PdfDocument {
 public:
  // Null when the file cannot be read or is no PDF. A document that needs a
  // user password opens locked; one with only an owner password opens unlocked.
  static std::shared_ptr<PdfDocument> openFile(const std::string& path);
  static std::shared_ptr<PdfDocument> openData(const std::vector<uint8_t>& bytes);

  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  bool isLocked() const;
  // True when the document is unlocked afterwards.
  bool unlock(const std::string& password);

  // 0 while locked: pages of a locked document are never touched.
  int pageCount() const;
  // The crop box as stored in the page, before the page's rotation.
  Size cropBoxSize(int index) const;
  // Clockwise degrees: 0, 90, 180 or 270.
  int rotation(int index) const;
  // The crop box as displayed, after the page's rotation.
  Size displayedSize(int index) const;

  // Every annotation of every page stops displaying; the flag lives in this
  // document object only, so a freshly opened copy shows them again.
  void hideAllAnnotations();
  int visibleAnnotationCount() const;

  // The displayed page on white at `scale` pixels per point; null image for a bad index.
  QImage render(int index, double scale) const;

 private:
  explicit PdfDocument(std::unique_ptr<Poppler::Document> document);
  static std::shared_ptr<PdfDocument> adopt(std::unique_ptr<Poppler::Document> document);
  bool validIndex(int index) const;

  std::unique_ptr<Poppler::Document> document_;
};

}  // namespace pagewell
