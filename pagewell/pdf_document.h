#pragma once
// An opened PDF document: the calls the viewer needs from the PDF library.
// Main thread only: the library's documents are not safe across threads, so
// the page renderer opens copies of its own from renderSource().
//
// Page space is the displayed (rotated) page in points, origin bottom left,
// y up; links, words and destinations all come in it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "pagewell/geometry.h"

class QBuffer;

namespace Poppler {
class Document;
class Page;
}

namespace pagewell {

// One item of the outline tree; the root has no label.
struct OutlineNode {
  std::string label;
  std::optional<int> destinationPage;  // counted from 0; none for web addresses and broken targets
  std::vector<OutlineNode> children;
};

struct PdfDestination {
  int page = 0;
  Point point;  // page space
};

// A link area of a page: a web address, or a place in this document. Links
// that would launch programs, run scripts or open other files are left out.
struct PdfLink {
  Rect area;  // page space
  std::string url;
  std::optional<PdfDestination> destination;
};

// A word of a page's text, in reading order.
struct PdfWord {
  std::string text;
  Rect box;  // page space
  bool spaceAfter = false;
};

// What a renderer needs to open its own copy of the document. Immutable;
// `generation` changes whenever the same document starts to draw differently.
struct RenderSource {
  QByteArray bytes;  // the whole file, read once
  QByteArray password;
  bool hideAnnotations = false;
  uint64_t generation = 0;
};

// What a render reports while it runs; each part may be left empty.
struct RenderProgress {
  // Asked now and then; true asks for the image drawn so far.
  std::function<bool()> wantsPartial;
  std::function<void(const QImage&)> partial;
  // Asked often; true stops the render, which then gives a null image.
  std::function<bool()> cancelled;
};

// A document of the library with the device it reads its bytes from.
class OpenedPdf {
 public:
  // Empty when the bytes are no PDF.
  static OpenedPdf load(const RenderSource& source);

  OpenedPdf();
  OpenedPdf(OpenedPdf&&) noexcept;
  OpenedPdf& operator=(OpenedPdf&&) noexcept;
  ~OpenedPdf();

  Poppler::Document* document() const { return document_.get(); }
  explicit operator bool() const { return document_ != nullptr; }

 private:
  std::unique_ptr<QBuffer> device_;
  std::unique_ptr<Poppler::Document> document_;  // goes before the device it reads
};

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
  bool annotationsHidden() const { return annotationsHidden_; }
  int visibleAnnotationCount() const;

  // None when the document has no outline. At most maxOutlineItems items are read.
  std::optional<OutlineNode> outlineRoot() const;
  static constexpr int maxOutlineItems = 100000;

  // Read once per page and kept.
  const std::vector<PdfLink>& links(int index) const;
  const std::vector<PdfWord>& words(int index) const;

  // The displayed page on white at `scale` pixels per point; null image for a bad index.
  QImage render(int index, double scale) const;
  std::shared_ptr<const RenderSource> renderSource() const { return source_; }

  // A renderer's own copy: the same bytes, unlocked with the same
  // password and drawing annotations as the source says. Empty when it no
  // longer opens. Any thread; the copy is then used on that thread only.
  static OpenedPdf openCopy(const RenderSource& source);
  // Renders one part of a displayed page, in pixels at `scale` pixels per point.
  // Parts of a page join without seams: each pixel comes out as in a render
  // of the whole page.
  static QImage renderPart(Poppler::Document& document, int index, double scale, const QRect& part,
                           const RenderProgress& progress = {});

 private:
  PdfDocument(OpenedPdf opened, RenderSource source);
  static std::shared_ptr<PdfDocument> adopt(OpenedPdf opened, RenderSource source);
  bool validIndex(int index) const;
  // Null for a bad index, and for a page a damaged file cannot give.
  std::unique_ptr<Poppler::Page> pageAt(int index) const;
  // Top-left, y-down points of the displayed page into page space.
  Rect toPageSpace(int index, double left, double top, double width, double height) const;

  Poppler::Document& document() const { return *opened_.document(); }

  OpenedPdf opened_;
  std::shared_ptr<const RenderSource> source_;
  bool annotationsHidden_ = false;
  mutable std::map<int, std::vector<PdfLink>> links_;
  mutable std::map<int, std::vector<PdfWord>> words_;
};

}  // namespace pagewell
