#include "pagewell/pdf_document.h"

#include <QByteArray>
#include <QString>
#include <poppler/qt6/poppler-annotation.h>
#include <poppler/qt6/poppler-qt6.h>

namespace pagewell {
namespace {

// The library reports every syntax problem of a damaged file on stderr; the
// viewer reports failures through its own messages instead.
void silenceLibraryMessages() {
  static const bool silenced = [] {
    Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
    return true;
  }();
  (void)silenced;
}

// The library's orientation enumerators are not in rotation order; map them by name.
int degreesOf(Poppler::Page::Orientation orientation) {
  switch (orientation) {
    case Poppler::Page::Portrait: return 0;
    case Poppler::Page::Landscape: return 90;
    case Poppler::Page::UpsideDown: return 180;
    case Poppler::Page::Seascape: return 270;
  }
  return 0;
}

}  // namespace

PdfDocument::PdfDocument(std::unique_ptr<Poppler::Document> document) : document_(std::move(document)) {
  document_->setRenderHint(Poppler::Document::Antialiasing, true);
  document_->setRenderHint(Poppler::Document::TextAntialiasing, true);
}

PdfDocument::~PdfDocument() = default;

std::shared_ptr<PdfDocument> PdfDocument::adopt(std::unique_ptr<Poppler::Document> document) {
  if (!document) return nullptr;
  return std::shared_ptr<PdfDocument>(new PdfDocument(std::move(document)));
}

std::shared_ptr<PdfDocument> PdfDocument::openFile(const std::string& path) {
  silenceLibraryMessages();
  return adopt(Poppler::Document::load(QString::fromStdString(path)));
}

std::shared_ptr<PdfDocument> PdfDocument::openData(const std::vector<uint8_t>& bytes) {
  silenceLibraryMessages();
  const QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  return adopt(Poppler::Document::loadFromData(data));
}

bool PdfDocument::isLocked() const { return document_->isLocked(); }

bool PdfDocument::unlock(const std::string& password) {
  // The password is tried as both owner and user password; the library's
  // unlock() answers the locked state, so false means success.
  const QByteArray bytes = QByteArray::fromStdString(password);
  return !document_->unlock(bytes, bytes);
}

int PdfDocument::pageCount() const { return isLocked() ? 0 : document_->numPages(); }

bool PdfDocument::validIndex(int index) const { return index >= 0 && index < pageCount(); }

Size PdfDocument::displayedSize(int index) const {
  if (!validIndex(index)) return {};
  const QSizeF size = document_->page(index)->pageSizeF();
  return {size.width(), size.height()};
}

int PdfDocument::rotation(int index) const {
  if (!validIndex(index)) return 0;
  return degreesOf(document_->page(index)->orientation());
}

Size PdfDocument::cropBoxSize(int index) const {
  const Size shown = displayedSize(index);
  const int degrees = rotation(index);
  if (degrees == 90 || degrees == 270) return {shown.height, shown.width};
  return shown;
}

void PdfDocument::hideAllAnnotations() {
  for (int i = 0; i < pageCount(); ++i) {
    for (const auto& annotation : document_->page(i)->annotations()) {
      annotation->setFlags(annotation->flags() | Poppler::Annotation::Hidden);
    }
  }
}

int PdfDocument::visibleAnnotationCount() const {
  int visible = 0;
  for (int i = 0; i < pageCount(); ++i) {
    for (const auto& annotation : document_->page(i)->annotations()) {
      if (!(annotation->flags() & Poppler::Annotation::Hidden)) ++visible;
    }
  }
  return visible;
}

QImage PdfDocument::render(int index, double scale) const {
  if (!validIndex(index)) return {};
  const double dpi = 72.0 * scale;
  return document_->page(index)->renderToImage(dpi, dpi);
}

}  // namespace pagewell
