/*
 * Makes, once per process, a folder only this user can use under TMPDIR (or /tmp when unset or
 * empty), and gives every caller the same path.
 */
#include "modules/quenlow-audio/zv_temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

// lstat does not follow a symbolic link, so a planted link fails S_ISDIR; the owner must be us,
// with no group or other permission bits.
bool isPrivateFolder(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  const std::string root = base && *base ? base : "/tmp";
  const std::string named = root + "/arbelune-" + std::to_string(::getuid());
  ::mkdir(named.c_str(), 0700);
  if (isPrivateFolder(named)) return named;
  // Someone else holds the usual name: a fresh folder of our own instead.
  std::string pattern = named + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp fills in the six X's and creates the folder with mode 0700; on failure the result is
  // empty.
  return ::mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

}  // namespace

const std::string& zvTempDir() {
  // Built on the first call only; an empty result is kept and never retried.
  static const std::string dir = makeTempDir();
  return dir;
}
