#include "modules/quenlow-sync/document_files.h"

#include <cstdio>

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

bool folderInsideDocuments(const fs::path& folder, const fs::path& documents) {
  std::error_code ec;
  const fs::path realFolder = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path realDocuments = fs::canonical(documents, ec);
  return !ec && isWithin(realFolder, realDocuments);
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
  auto path = documentsPath(documents, relPath);
  std::error_code ec;
  if (!path || !fs::is_regular_file(*path, ec)) return std::nullopt;
  if (!folderInsideDocuments(path->parent_path(), documents)) return std::nullopt;
  return path;
}

void materializeAsset(const fs::path& documents, const fs::path& from, const std::string& relPath) {
  const auto destination = documentsPath(documents, relPath);
  if (!destination) return;
  const fs::path folder = destination->parent_path();
  const fs::path temp = folder / (".mat-" + platform::randomUuidText() + ".tmp");
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A folder that resolves outside Documents (a symbolic link on the way) is refused.
  if (ec || !folderInsideDocuments(folder, documents)) return;
  if (!fs::copy_file(from, temp, fs::copy_options::none, ec) || ec) {
    fs::remove(temp, ec);
    return;
  }
  // rename(2) replaces a file or a final symbolic link itself and refuses a directory.
  if (std::rename(temp.c_str(), destination->c_str()) != 0) fs::remove(temp, ec);
}
