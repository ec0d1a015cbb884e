#include "modules/quenlow-audio/desktop/zv_debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <string>

#include "modules/framework/utf8.h"

namespace {

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return std::string(text, length);
}

}  // namespace

void zvDebugLog(std::string_view message, const std::filesystem::path& file) {
  std::string line = utcNow();
  line += ' ';
  line += nm::utf8::sanitize(std::string(message));
  line += '\n';
  static std::mutex lock;
  std::lock_guard guard(lock);
  // O_APPEND makes the one write land at the end even against other processes.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}
