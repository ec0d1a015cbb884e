/*
 * Replaces a file whole. The path is checked first, the pieces go to a temporary file made beside
 * the target, and that file is flushed, closed and renamed over the target; any failure removes
 * the temporary file. writeAll sends the pieces through writev in batches and resumes after short
 * writes.
 */
#include "modules/quenlow-sync/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/outside_path.h"

namespace {

// Up to IOV_MAX pieces per call; a short write resumes inside its piece.
bool writeAll(int fd, const std::vector<std::string_view>& pieces) {
  size_t next = 0;    // the first piece not yet written whole
  size_t offset = 0;  // how much of it is written
  std::vector<iovec> batch;
  while (next < pieces.size()) {
    batch.clear();
    size_t wanted = 0;
    for (size_t i = next; i < pieces.size() && batch.size() < IOV_MAX; ++i) {
      const size_t skip = i == next ? offset : 0;
      batch.push_back({const_cast<char*>(pieces[i].data()) + skip, pieces[i].size() - skip});
      wanted += pieces[i].size() - skip;
    }
    const ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
    // An interrupted call is retried with the same batch rebuilt.
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes while bytes remain would never make progress, so it counts as a
    // failure.
    if (n < 0 || (n == 0 && wanted > 0)) return false;
    // Example: pieces of 3 and 5 bytes with offset 0, and writev writes 4. done becomes 4, the
    // first piece is passed, next becomes 1 and offset 1, so the next batch starts one byte into
    // the second piece.
    size_t done = offset + static_cast<size_t>(n);
    while (next < pieces.size() && done >= pieces[next].size()) done -= pieces[next++].size();
    offset = done;
  }
  return true;
}

}  // namespace

bool writeFileAtomic(const std::filesystem::path& file, std::string_view data) {
  return writeFileAtomic(file, std::vector<std::string_view>{data});
}

bool writeFileAtomic(const std::filesystem::path& file, const std::vector<std::string_view>& pieces) {
  if (!platform::outputPathUsable(file.string())) return false;
  // The temporary name sits in the same folder, so the rename stays within one filesystem; mkstemp
  // replaces the X's.
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());  // mkstemp creates 0600
  if (fd < 0) return false;
  // fsync runs before the rename, so the new name never points at data still unwritten.
  const bool written = writeAll(fd, pieces) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  // A failed close counts as a failed write as well.
  if (!written || !closed || !platform::renameOverOutput(temp, file.string())) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
  return platform::readRegularFile(file.string());
}
