/*
 * Wraps the Poppler Qt document for the viewer. OpenedPdf keeps a library document together with
 * the QBuffer it reads. PdfDocument owns one for the main thread, plus a shared immutable
 * RenderSource that renderer threads pass to openCopy and then draw from with the static
 * renderPart. unlock and hideAllAnnotations publish a new RenderSource instead of editing the old
 * one, so a renderer still holding the previous pointer keeps a consistent view. Links and words
 * are built on the first request for a page, cached in mutable maps, and converted by toPageSpace.
 */
#include "pagewell/pdf_document.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include <QBuffer>
#include <QFile>

#include <poppler/qt6/poppler-annotation.h>
#include <poppler/qt6/poppler-link.h>
#include <poppler/qt6/poppler-qt6.h>

#include "platform/outside_path.h"

namespace pagewell {
namespace {

// The library reports every syntax problem of a damaged file on stderr; the
// viewer reports failures through its own messages instead.
void silenceLibraryMessages() {
  // A function-local static is initialised once even under concurrent first calls, so the empty
  // handler is installed on the first load only.
  static const bool silenced = [] {
    Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
    return true;
  }();
  (void)silenced;
}

uint64_t nextGeneration() {
  static std::atomic<uint64_t> counter{0};
  // Pre-increment makes the first generation 1, so no adopted document carries the default 0 of a
  // fresh RenderSource. The atomic keeps numbers distinct across threads.
  return ++counter;
}

// The library's orientation enumerators are not in rotation order; map them by name.
int degreesOf(Poppler::Page::Orientation orientation) {
  switch (orientation) {
    case Poppler::Page::Portrait: return 0;
    case Poppler::Page::Landscape: return 90;
    case Poppler::Page::UpsideDown: return 180;
    case Poppler::Page::Seascape: return 270;
  }
  // Reached only for a value outside the four enumerators; such a page counts as unrotated.
  return 0;
}

void setRenderHints(Poppler::Document& document, bool hideAnnotations) {
  document.setRenderHint(Poppler::Document::Antialiasing, true);
  document.setRenderHint(Poppler::Document::TextAntialiasing, true);
  document.setRenderHint(Poppler::Document::HideAnnotations, hideAnnotations);
}

}  // namespace

// Bytes handed to the library as memory are copied for each document, as
// costly as reading the file again; read through a device, every copy of the
// document reads the one array in place.
OpenedPdf OpenedPdf::load(const RenderSource& source) {
  silenceLibraryMessages();
  OpenedPdf opened;
  opened.device_ = std::make_unique<QBuffer>();
  opened.device_->setData(source.bytes);
  if (!opened.device_->open(QIODevice::ReadOnly)) return {};
  // The library gives null for bytes it cannot parse. The result then tests false even though its
  // device is set.
  opened.document_ = Poppler::Document::load(opened.device_.get());
  return opened;
}

OpenedPdf::OpenedPdf() = default;
OpenedPdf::OpenedPdf(OpenedPdf&&) noexcept = default;
// Written by hand because member-wise assignment would replace device_ first, destroying the
// buffer while the old document still reads from it.
OpenedPdf& OpenedPdf::operator=(OpenedPdf&& other) noexcept {
  document_.reset();  // while the device it reads is still there
  device_ = std::move(other.device_);
  document_ = std::move(other.document_);
  return *this;
}
OpenedPdf::~OpenedPdf() = default;

namespace {

const RenderProgress& progressOf(const QVariant& closure) {
  // The pointer is valid only during the renderPart call that built the closure.
  return *static_cast<const RenderProgress*>(closure.value<void*>());
}

// Tries the text as both owner and user password; the library's unlock()
// answers the locked state, so false means success.
bool unlockWith(Poppler::Document& document, const QByteArray& password) {
  return !document.unlock(password, password);
}

// Depth-first, without recursion: a damaged outline may nest very deeply.
OutlineNode readOutline(const QVector<Poppler::OutlineItem>& top) {
  OutlineNode root;
  struct Pending {
    OutlineNode* parent;
    Poppler::OutlineItem item;
  };
  std::vector<Pending> pending;
  // Pushed last to first, so the first top-level item pops first and siblings keep document order.
  for (auto it = top.rbegin(); it != top.rend(); ++it) pending.push_back({&root, *it});
  int read = 0;
  // Once the limit is reached, items still pending are dropped, so a damaged outline yields a
  // truncated tree.
  while (!pending.empty() && read < PdfDocument::maxOutlineItems) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    ++read;
    OutlineNode node;
    node.label = next.item.name().toStdString();
    // Library page numbers count from 1. Zero or less leaves destinationPage empty.
    if (const auto destination = next.item.destination(); destination && destination->pageNumber() > 0) {
      node.destinationPage = destination->pageNumber() - 1;
    }
    // The pointer kept for the children stays valid. Depth-first order finishes this node's
    // subtree before a later sibling is added to the same vector and can reallocate it.
    OutlineNode& placed = next.parent->children.emplace_back(std::move(node));
    if (!next.item.hasChildren()) continue;
    const QVector<Poppler::OutlineItem> children = next.item.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({&placed, *it});
  }
  return root;
}

}  // namespace

PdfDocument::PdfDocument(OpenedPdf opened, RenderSource source)
    : opened_(std::move(opened)), source_(std::make_shared<const RenderSource>(std::move(source))) {
  setRenderHints(document(), false);
}

PdfDocument::~PdfDocument() = default;

std::shared_ptr<PdfDocument> PdfDocument::adopt(OpenedPdf opened, RenderSource source) {
  if (!opened) return nullptr;
  source.generation = nextGeneration();
  // Plain new, because the constructor is private and make_shared could not reach it.
  return std::shared_ptr<PdfDocument>(new PdfDocument(std::move(opened), std::move(source)));
}

std::shared_ptr<PdfDocument> PdfDocument::openFile(const std::string& path) {
  // Read once through the shared path check, straight into the array that
  // renderers' copies read too.
  const platform::FileDescriptor fd = platform::openRegularFile(path);
  QFile file;
  // A descriptor refused by the path check, or a failed open, gives null before any byte is read.
  if (!fd.valid() || !file.open(fd.get(), QIODevice::ReadOnly)) return nullptr;
  RenderSource source;
  source.bytes = file.readAll();
  // A read error gives null rather than a document built from partial bytes.
  if (file.error() != QFileDevice::NoError) return nullptr;
  auto opened = OpenedPdf::load(source);
  return adopt(std::move(opened), std::move(source));
}

std::shared_ptr<PdfDocument> PdfDocument::openData(const std::vector<uint8_t>& bytes) {
  RenderSource source;
  source.bytes = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  auto opened = OpenedPdf::load(source);
  return adopt(std::move(opened), std::move(source));
}

OpenedPdf PdfDocument::openCopy(const RenderSource& source) {
  OpenedPdf copy = OpenedPdf::load(source);
  if (!copy) return {};
  // A locked copy is unlocked with the password that unlock recorded. If that fails, the copy is
  // empty.
  if (copy.document()->isLocked() && !unlockWith(*copy.document(), source.password)) return {};
  setRenderHints(*copy.document(), source.hideAnnotations);
  return copy;
}

bool PdfDocument::isLocked() const { return document().isLocked(); }

bool PdfDocument::unlock(const std::string& password) {
  const QByteArray bytes = QByteArray::fromStdString(password);
  // A wrong password leaves source_ untouched, so renderers keep opening the document locked.
  if (!unlockWith(document(), bytes)) return false;
  // Replaced rather than edited, since renderers may still hold the old const pointer.
  RenderSource source = *source_;
  source.password = bytes;
  source_ = std::make_shared<const RenderSource>(std::move(source));
  return true;
}

// Every index check goes through this, so a locked document offers no valid index.
int PdfDocument::pageCount() const { return isLocked() ? 0 : document().numPages(); }

bool PdfDocument::validIndex(int index) const { return index >= 0 && index < pageCount(); }

std::unique_ptr<Poppler::Page> PdfDocument::pageAt(int index) const {
  return validIndex(index) ? document().page(index) : nullptr;
}

Size PdfDocument::displayedSize(int index) const {
  const auto page = pageAt(index);
  if (!page) return {};
  const QSizeF size = page->pageSizeF();
  return {size.width(), size.height()};
}

int PdfDocument::rotation(int index) const {
  const auto page = pageAt(index);
  return page ? degreesOf(page->orientation()) : 0;
}

Size PdfDocument::cropBoxSize(int index) const {
  const Size shown = displayedSize(index);
  const int degrees = rotation(index);
  // Quarter turns swap the sides: a page shown 792 wide and 612 high with rotation 90 has a crop
  // box of 612 by 792.
  if (degrees == 90 || degrees == 270) return {shown.height, shown.width};
  return shown;
}

void PdfDocument::hideAllAnnotations() {
  for (int i = 0; i < pageCount(); ++i) {
    const auto page = pageAt(i);
    if (!page) continue;
    for (const auto& annotation : page->annotations()) {
      annotation->setFlags(annotation->flags() | Poppler::Annotation::Hidden);
    }
  }
  // Only the first call replaces the source; the flags above are set on every call.
  if (annotationsHidden_) return;
  annotationsHidden_ = true;
  RenderSource source = *source_;
  source.hideAnnotations = true;
  // The new generation makes tile keys from earlier renders differ, so tiles drawn with
  // annotations are not reused.
  source.generation = nextGeneration();
  source_ = std::make_shared<const RenderSource>(std::move(source));
}

int PdfDocument::visibleAnnotationCount() const {
  int visible = 0;
  for (int i = 0; i < pageCount(); ++i) {
    const auto page = pageAt(i);
    if (!page) continue;
    for (const auto& annotation : page->annotations()) {
      if (!(annotation->flags() & Poppler::Annotation::Hidden)) ++visible;
    }
  }
  return visible;
}

std::optional<OutlineNode> PdfDocument::outlineRoot() const {
  if (isLocked()) return std::nullopt;
  const QVector<Poppler::OutlineItem> top = document().outline();
  // An empty outline is reported as none, not as a root without children.
  if (top.isEmpty()) return std::nullopt;
  return readOutline(top);
}

Rect PdfDocument::toPageSpace(int index, double left, double top, double width, double height) const {
  const double pageHeight = displayedSize(index).height;
  // Flips y: on a page 792 high, a box with top 100 and height 20 gets bottom 672.
  return {left, pageHeight - top - height, width, height};
}

const std::vector<PdfLink>& PdfDocument::links(int index) const {
  // fresh is true only on the first call for an index. Later calls return the cached list as it
  // stands, even an empty one left when no page could be read.
  auto [entry, fresh] = links_.try_emplace(index);
  const auto page = fresh ? pageAt(index) : nullptr;
  if (!page) return entry->second;
  const Size shown = displayedSize(index);
  for (const auto& link : page->links()) {
    // Areas come normalised to the displayed page, top left, y down, and may be flipped.
    const QRectF a = link->linkArea().normalized();
    PdfLink made;
    // Fractions of the displayed page are scaled to points, then flipped into page space.
    made.area = toPageSpace(index, a.left() * shown.width, a.top() * shown.height, a.width() * shown.width,
                            a.height() * shown.height);
    if (link->linkType() == Poppler::Link::Browse) {
      made.url = static_cast<const Poppler::LinkBrowse&>(*link).url().toStdString();
      if (made.url.empty()) continue;
    } else if (link->linkType() == Poppler::Link::Goto) {
      const auto& go = static_cast<const Poppler::LinkGoto&>(*link);
      const Poppler::LinkDestination target = go.destination();
      // Links to other files, and targets outside 1 to pageCount, are dropped.
      if (go.isExternal() || target.pageNumber() < 1 || target.pageNumber() > pageCount()) continue;
      const int to = target.pageNumber() - 1;
      const Size there = displayedSize(to);
      // Target fractions run from the top left. A missing left means the left edge, and a missing
      // top means the page top, which is y = height in page space. With top 0.25 on a page 792
      // high, y = 594.
      const double x = target.isChangeLeft() ? std::clamp(target.left(), 0.0, 1.0) * there.width : 0;
      const double y = target.isChangeTop() ? (1 - std::clamp(target.top(), 0.0, 1.0)) * there.height : there.height;
      made.destination = PdfDestination{to, {x, y}};
    } else {
      continue;
    }
    entry->second.push_back(std::move(made));
  }
  return entry->second;
}

const std::vector<PdfWord>& PdfDocument::words(int index) const {
  auto [entry, fresh] = words_.try_emplace(index);
  const auto page = fresh ? pageAt(index) : nullptr;
  if (!page) return entry->second;
  for (const auto& box : page->textList()) {
    const QRectF b = box->boundingBox();
    entry->second.push_back(
        {box->text().toStdString(), toPageSpace(index, b.left(), b.top(), b.width(), b.height()), box->hasSpaceAfter()});
  }
  return entry->second;
}

QImage PdfDocument::render(int index, double scale) const {
  const auto page = pageAt(index);
  if (!page) return {};
  // At scale 1 this is 72 dpi, one pixel per point; scale 2 gives 144 dpi.
  const double dpi = 72.0 * scale;
  return page->renderToImage(dpi, dpi);
}

QImage PdfDocument::renderPart(Poppler::Document& document, int index, double scale, const QRect& part,
                               const RenderProgress& progress) {
  // Checked against the given document, because this static runs on a renderer's copy.
  if (index < 0 || index >= document.numPages()) return {};
  const auto page = document.page(index);
  if (!page) return {};
  const double dpi = 72.0 * scale;
  // The library takes plain function pointers and hands the progress back through the closure.
  const QVariant closure = QVariant::fromValue(const_cast<void*>(static_cast<const void*>(&progress)));
  // Rotate0 adds nothing to the page's own rotation, so the part is cut from the displayed page.
  // The second lambda answers false unless partial and wantsPartial are both set, and the third
  // answers false when cancelled is empty.
  return page->renderToImage(
      dpi, dpi, part.x(), part.y(), part.width(), part.height(), Poppler::Page::Rotate0,
      [](const QImage& image, const QVariant& c) { progressOf(c).partial(image); },
      [](const QVariant& c) { return progressOf(c).partial && progressOf(c).wantsPartial && progressOf(c).wantsPartial(); },
      [](const QVariant& c) { return progressOf(c).cancelled && progressOf(c).cancelled(); }, closure);
}

}  // namespace pagewell
