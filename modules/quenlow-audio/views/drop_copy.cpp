/*
 * Copies one dropped regular file into a fresh folder of its own under the drop folder, refusing
 * symbolic links at every step. zvCopyIntoOwnFolder opens the source with O_NOFOLLOW and checks
 * with fstat, on that same descriptor, that it is a regular file. It then makes the drop folder
 * and a UUID-named folder inside it through ownFolder, creates the copy with O_EXCL and streams
 * the bytes with copyBytes. Fd closes each descriptor on every early return, and every failure
 * answers nothing with a one-line reason in `failure`.
 */
#include "modules/quenlow-audio/views/drop_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/uuid_text.h"

namespace {

// Owns one descriptor, and -1 means none. Copying is deleted so that two owners never close the
// same descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Reports a failing close, which may be where a write error shows.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    // fd_ is set to -1 first, so the destructor does not close the descriptor a second time even
    // when this close fails.
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Only the last path component goes into messages, e.g. "/a/b/c.wav" gives "\"c.wav\"".
std::string quoted(const std::filesystem::path& p) { return "\"" + p.filename().string() + "\""; }

// A folder of ours: made 0700, or already there as a real folder (not a
// link) owned by this user, as the drop folder is for its second item.
bool ownFolder(const std::filesystem::path& folder, std::string& failure) {
  // mkdir fails with EEXIST when anything already has the name. Only then is lstat used, so a
  // symbolic link is judged as a link and not as its target.
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return true;
    failure = "the folder " + quoted(folder) + " is not ours";
    return false;
  }
  failure = "the folder " + quoted(folder) + " could not be made: " + std::strerror(errno);
  return false;
}

bool copyBytes(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    // A read of 0 bytes is end of file and counts as success. An empty source therefore gives an
    // empty copy.
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked, so the rest of the chunk is offered again until all
    // `got` bytes are out.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, size_t(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += put;
    }
  }
}

}  // namespace

std::optional<std::filesystem::path> zvCopyIntoOwnFolder(const std::filesystem::path& source,
                                                         const std::filesystem::path& dropFolder,
                                                         std::string& failure) {
  const std::string name = quoted(source);
  // Non-blocking, so that a FIFO cannot stall the copy; refused below anyway.
  Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.ok()) {
    failure = name + (errno == ELOOP ? std::string(" is a symbolic link")
                                     : " could not be opened: " + std::string(std::strerror(errno)));
    return std::nullopt;
  }
  struct stat st {};
  // When fstat fails, `st` stays zeroed, S_ISDIR is false and the message says "is not a regular
  // file".
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    failure = name + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
    return std::nullopt;
  }
  if (dropFolder.empty()) {
    failure = "there is no temporary folder";
    return std::nullopt;
  }
  const std::filesystem::path folder = dropFolder / platform::randomUuidText();
  // The drop folder is made by the first copy and found already there, as ours, by later ones. The
  // UUID folder is always new, so equal source names never meet.
  if (!ownFolder(dropFolder, failure) || !ownFolder(folder, failure)) return std::nullopt;
  const std::filesystem::path copy = folder / source.filename();
  // O_EXCL refuses an existing entry and O_NOFOLLOW refuses a link at the name, so no file outside
  // the new folder is ever written.
  Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.ok()) {
    failure = name + " could not be created: " + std::strerror(errno);
    return std::nullopt;
  }
  // A write error can first show at close, so a failing close also counts as a failed copy, and
  // the partial copy is unlinked.
  if (!copyBytes(in.get(), out.get()) || !out.close()) {
    failure = name + " could not be copied: " + std::strerror(errno);
    ::unlink(copy.c_str());
    return std::nullopt;
  }
  return copy;
}
