/*
 * Every path from outside is checked before it is read or replaced: an empty path or one holding a
 * NUL is turned away, and the file's type then decides whether it may be opened or written over. A
 * read looks the type up with stat, opens without blocking, checks again with fstat on the
 * descriptor, then restores blocking mode, and readRegularFile reads through that descriptor
 * against a byte limit. A write pairs createTemporaryBeside, which makes a new file under a random
 * name in the target's folder, with renameOverOutput, which runs outputPathUsable again just
 * before the rename. Refusals go to the system log with the path escaped by printable, while a
 * missing file is not logged.
 */
#include "platform/outside_path.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/system_log.h"

namespace platform {
namespace {

// The path as the log shows it: control characters (a newline could forge a
// second log line) and the quote are escaped.
std::string printable(std::string_view path) {
  // Example: the path a"b plus a newline becomes "a\"b\x0a" with outer quotes; bytes of 0x80 and
  // above pass unchanged.
  std::string out = "\"";
  for (const char ch : path) {
    // Unsigned, so bytes of 0x80 and above compare as large values rather than as negative ones
    // and are not taken for control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      // Five bytes hold the four characters of \xNN and the terminator.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

void refuse(std::string_view what, std::string_view path) {
  logSystem("[files] refused " + std::string(what) + ": " + printable(path));
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

bool holdsNul(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return false;
  refuse("a path holding a NUL character", path);
  return true;
}

// After a failed look-up: a loop of links is a refusal, anything else (not
// there, no access) an ordinary failure.
void noteFailedLookup(int error, std::string_view path) {
  if (error == ELOOP) refuse("a path that loops through symbolic links", path);
}

std::string randomTag() {
  unsigned char bytes[8] = {};
  // getrandom without flags may return fewer bytes or -1; anything short of all eight falls back
  // to mixing the pid with a stack address.
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Unpredictable enough for a name that is made exclusively anyway.
    const auto mixed = static_cast<uint64_t>(::getpid()) << 32 ^ reinterpret_cast<uintptr_t>(&bytes);
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mixed >> (8 * i));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  // Each byte gives two lowercase hex digits, so the tag is always 16 characters.
  for (const unsigned char b : bytes) {
    tag += kHex[b >> 4];
    tag += kHex[b & 15];
  }
  return tag;
}

}  // namespace

FileDescriptor openRegularFile(std::string_view path) {
  if (path.empty() || holdsNul(path)) return {};
  const std::string name(path);
  struct stat st {};
  // stat follows symbolic links, so the type checked is that of the final target.
  if (::stat(name.c_str(), &st) != 0) {
    noteFailedLookup(errno, path);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    refuse(std::string("to read ") + kindOf(st.st_mode), path);
    return {};
  }
  // The path may have changed since the look-up: the open does not wait
  // either way, and what it opened is looked at again.
  FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    noteFailedLookup(errno, path);
    return {};
  }
  // fstat looks at what was actually opened, not at what the path names by now.
  if (::fstat(fd.get(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) {
    refuse(std::string("to read ") + kindOf(st.st_mode), path);
    return {};
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Clearing O_NONBLOCK again lets later reads on the descriptor wait for data as usual.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return fd;
}

std::optional<std::string> readRegularFile(std::string_view path, size_t maxBytes) {
  const FileDescriptor fd = openRegularFile(path);
  if (!fd.valid()) return std::nullopt;
  std::string content;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    // A read of 0 is the end of the file, so an empty file gives an empty string, not none.
    if (got == 0) return content;
    if (got > 0) {
      // Written as a subtraction so nothing overflows when maxBytes is the largest size_t; content
      // never exceeds maxBytes, so it cannot wrap. Example: maxBytes 100, 90 held, 20 read: 20 >
      // 10, refused.
      if (static_cast<size_t>(got) > maxBytes - content.size()) {
        refuse("to read a file larger than " + std::to_string(maxBytes) + " bytes", path);
        return std::nullopt;
      }
      content.append(chunk, static_cast<size_t>(got));
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

bool outputPathUsable(std::string_view path) {
  if (path.empty() || holdsNul(path)) return false;
  struct stat st {};
  // lstat does not follow links, so a symbolic link here is judged as a link, whatever it points
  // to.
  if (::lstat(std::string(path).c_str(), &st) != 0) {
    // Nothing there yet is usable; any other failure refuses, and only a loop of links is logged.
    if (errno == ENOENT) return true;
    noteFailedLookup(errno, path);
    return false;
  }
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  refuse(std::string("to write over ") + kindOf(st.st_mode), path);
  return false;
}

bool renameOverOutput(std::string_view temporary, std::string_view target) {
  // The temporary path is checked only for a NUL, which would otherwise cut its name short as a C
  // string.
  if (!outputPathUsable(target) || holdsNul(temporary)) return false;
  return ::rename(std::string(temporary).c_str(), std::string(target).c_str()) == 0;
}

std::optional<TemporaryFile> createTemporaryBeside(std::string_view target) {
  if (target.empty() || holdsNul(target)) return std::nullopt;
  const std::filesystem::path p{std::string(target)};
  // Example: /music/song.m4a gives /music/.song-<16 hex digits>.tmp.m4a, a hidden name ending in
  // the target's extension.
  const std::string prefix = "." + p.stem().string() + "-";
  const std::string suffix = ".tmp" + p.extension().string();
  // Up to eight names are tried; only a name already taken moves on, any other open error gives
  // none at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = (p.parent_path() / (prefix + randomTag() + suffix)).string();
    // O_CREAT with O_EXCL fails on any existing name, link or not, so the descriptor is always on
    // a new file; the mode 0666 is narrowed by the process umask.
    FileDescriptor fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.valid()) return TemporaryFile{std::move(fd), std::move(name)};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace platform
