/*
 * Turns a Qt drag's MIME data into drop item providers for QuenlowDropView. qtDropItems makes a
 * LocalFileItem for each local file URL. Only when there is none does it make one DataItem from
 * the preferred data format, named by suggestedName. LocalFileItem hands its path as the original.
 * DataItem writes its bytes to a staging file, hands that as a copy and deletes it once the
 * callback returns. Both load by posting to the global queue.
 */
#include "modules/quenlow-audio/views/qt/qt_drop_items.h"

#include <fcntl.h>
#include <unistd.h>

#include <QMimeDatabase>
#include <QUrl>

#include <cstdlib>
#include <string>

#include "modules/quenlow-audio/views/drop_copy.h"
#include "modules/quenlow-audio/zv_temp_dir.h"

namespace {

class LocalFileItem final : public DropItemProvider {
 public:
  explicit LocalFileItem(std::filesystem::path path) : path_(std::move(path)) {}
  // A local file offers both types, so canHandle takes it and performDrop loads it.
  bool conformsTo(std::string_view type) const override { return type == kTypeData || type == kTypeFileUrl; }
  void loadInPlaceFile(std::string_view, Loaded loaded) override {
    // The path and callback are moved into the posted task, so the call returns at once. inPlace
    // is true because this is the user's own file.
    platform::globalQueue().post([path = path_, loaded = std::move(loaded)] { loaded(path, true); });
  }

 private:
  std::filesystem::path path_;
};

class DataItem final : public DropItemProvider {
 public:
  // A copy of its own: a QByteArray shares its data with the drag's copies,
  // counted inside Qt, and the staging runs on a worker thread.
  DataItem(const QByteArray& bytes, std::string name)
      : bytes_(bytes.constData(), static_cast<size_t>(bytes.size())), name_(std::move(name)) {}
  // A DataItem offers only "public.data", which is the type performDrop loads.
  bool conformsTo(std::string_view type) const override { return type == kTypeData; }
  void loadInPlaceFile(std::string_view, Loaded loaded) override {
    platform::globalQueue().post([bytes = bytes_, name = name_, loaded = std::move(loaded)] {
      const std::filesystem::path staged = stage(bytes, name);
      // A staged file is given as a copy (inPlace false), so the drop view copies it into its own
      // folder before the staging file and its folder are removed here.
      loaded(staged.empty() ? std::nullopt : std::optional(staged), false);
      if (staged.empty()) return;
      std::error_code ignored;
      std::filesystem::remove(staged, ignored);
      std::filesystem::remove(staged.parent_path(), ignored);
    });
  }

 private:
  // In a fresh 0700 folder of the per-user temporary folder; empty on failure.
  static std::filesystem::path stage(const std::string& bytes, const std::string& name) {
    if (zvTempDir().empty()) return {};
    std::string folder = zvTempDir() + "/zv-stage-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and makes the folder 0700, so every staging gets a
    // fresh folder.
    if (!::mkdtemp(folder.data())) return {};
    const std::filesystem::path file = std::filesystem::path(folder) / name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // One write must take every byte. A short write counts as failure.
    bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // close runs even after a failed write, so the descriptor is never left open.
    if (fd >= 0) written = ::close(fd) == 0 && written;
    if (written) return file;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return {};
  }

  std::string bytes_;
  std::string name_;
};

QString dataFormat(const QMimeData& mime) {
  const QStringList formats = mime.formats();
  for (const QString& format : formats) {
    // An image format beats every other, e.g. ["text/plain", "image/png"] gives "image/png".
    if (format.startsWith("image/")) return format;
  }
  return formats.isEmpty() ? QString() : formats.first();
}

std::string suggestedName(const QMimeData& mime, const QString& format) {
  for (const QUrl& url : mime.urls()) {
    const QString file = url.fileName();
    if (!file.isEmpty()) return zvSafeFileName(file.toStdString());
  }
  const QString suffix = QMimeDatabase().mimeTypeForName(format).preferredSuffix();
  // With no usable URL name, the format's usual suffix is used, e.g. "image/png" gives
  // "dropped.png". A format unknown to the database gives plain "dropped".
  return suffix.isEmpty() ? "dropped" : "dropped." + suffix.toStdString();
}

}  // namespace

QuenlowDropView::Items qtDropItems(const QMimeData& mime, DropPayload payload) {
  QuenlowDropView::Items items;
  for (const QUrl& url : mime.urls()) {
    if (url.isLocalFile()) items.push_back(std::make_shared<LocalFileItem>(url.toLocalFile().toStdString()));
  }
  // Local files take precedence, and the drag's data is then not offered at all.
  if (!items.empty()) return items;
  const QString format = dataFormat(mime);
  if (format.isEmpty()) return items;
  // When only Described, the bytes stay empty. The item is still made, so canHandle sees something
  // that conforms.
  const QByteArray bytes = payload == DropPayload::Loaded ? mime.data(format) : QByteArray();
  items.push_back(std::make_shared<DataItem>(bytes, suggestedName(mime, format)));
  return items;
}
