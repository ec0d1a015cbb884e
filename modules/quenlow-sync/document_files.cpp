#include "modules/quenlow-sync/document_files.h"

#include "platform/outside_path.h"
#include "platform/system_log.h"
#include "platform/uuid_text.h"

namespace fs = std::filesystem;

namespace {

// True when `inner` (both resolved) lies in `outer` or is it.
bool isWithin(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::optional<fs::path> resolvedDocuments(const fs::path& documents) {
  std::error_code ec;
  fs::path real = fs::canonical(documents, ec);
  if (ec) return std::nullopt;
  return real;
}

// Makes the folders of `relFolder` below Documents one at a time. Each one,
// new or already there, must resolve to a folder inside Documents before the
// next is made, so nothing is ever created through a link that leads out.
bool makeFoldersInsideDocuments(const fs::path& documents, const fs::path& relFolder) {
  std::error_code ec;
  fs::create_directories(documents, ec);
  const auto realDocuments = resolvedDocuments(documents);
  if (!realDocuments) return false;
  fs::path current = documents;
  for (const fs::path& part : relFolder) {
    current /= part;
    if (!fs::exists(fs::symlink_status(current, ec))) fs::create_directory(current, ec);
    const fs::path real = fs::canonical(current, ec);
    if (ec || !isWithin(real, *realDocuments) || !fs::is_directory(real, ec)) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> documentsPath(const fs::path& documents, const std::string& relPath) {
  if (relPath.empty() || relPath.find('\0') != std::string::npos || relPath.front() == '/') return std::nullopt;
  size_t start = 0;
  for (;;) {
    const size_t slash = relPath.find('/', start);
    const std::string part = relPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return documents / relPath;
}

std::optional<fs::path> attachableFile(const fs::path& documents, const std::string& relPath) {
  const auto path = documentsPath(documents, relPath);
  if (!path) return std::nullopt;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(*path, ec);
  if (fs::is_symlink(status)) {
    platform::logSystem("[QuenlowSync] not sent with its record, a symbolic link: " + relPath);
    return std::nullopt;
  }
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    platform::logSystem("[QuenlowSync] not sent with its record, not a regular file: " + relPath);
    return std::nullopt;
  }
  if (!fs::is_regular_file(status)) return std::nullopt;
  // The resolved path, so that a folder on the way that is a link counts where it leads.
  fs::path real = fs::canonical(*path, ec);
  const auto realDocuments = resolvedDocuments(documents);
  if (ec || !realDocuments || !isWithin(real, *realDocuments)) {
    platform::logSystem("[QuenlowSync] not sent with its record, it lies outside Documents: " + relPath);
    return std::nullopt;
  }
  return real;
}

void materializeAsset(const fs::path& documents, const fs::path& from, const std::string& relPath) {
  const auto destination = documentsPath(documents, relPath);
  if (!destination) return;
  const fs::path folder = destination->parent_path();
  const fs::path temp = folder / (".mat-" + platform::randomUuidText() + ".tmp");
  if (!makeFoldersInsideDocuments(documents, fs::path(relPath).parent_path())) return;
  if (!platform::outputPathUsable(destination->string())) return;
  std::error_code ec;
  if (!fs::copy_file(from, temp, fs::copy_options::none, ec) || ec) {
    fs::remove(temp, ec);
    return;
  }
  // The rename replaces a file or a final symbolic link itself, never what it points to.
  if (!platform::renameOverOutput(temp.string(), destination->string())) fs::remove(temp, ec);
}
