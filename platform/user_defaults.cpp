#include "platform/user_defaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/outside_json.h"
#include "platform/outside_path.h"

namespace platform {
namespace {

// The store holds a few small values; a file far larger is none of ours.
constexpr size_t kMaxFileBytes = 1 << 20;

// Another program may have left anything at the path: reading never waits
// (a FIFO), never reads without end (a device), and what is not a small
// regular file holding a JSON object counts as empty.
nlohmann::json readObject(const std::filesystem::path& file) {
  const std::optional<std::string> text = readRegularFile(file.string(), kMaxFileBytes);
  if (!text) return nlohmann::json::object();
  nlohmann::json parsed = parseOutsideJson(*text);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

bool writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Readers see the old file or the new one. No fsync: changes are made beside
// real-time scheduling, and the store holds nothing that must outlive a crash.
void replaceFile(const std::filesystem::path& file, const std::string& text) {
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());  // 0600
  if (fd < 0) return;
  const bool written = writeAll(fd, text);
  if (::close(fd) != 0 || !written || !renameOverOutput(temp, file.string())) ::unlink(temp.c_str());
}

// Serialises our changes with those of other processes that lock the same way.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  const int fd_;
};

}  // namespace

std::filesystem::path JsonFileUserDefaults::standardPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::filesystem::path base = config && *config ? std::filesystem::path(config)
                                                       : std::filesystem::path(home ? home : "") / ".config";
  return base / "arbelune" / "user-defaults.json";
}

std::optional<nlohmann::json> JsonFileUserDefaults::objectForKey(std::string_view key) {
  const nlohmann::json all = readObject(file_);
  const auto it = all.find(key);
  if (it == all.end()) return std::nullopt;
  return *it;
}

void JsonFileUserDefaults::removeObjectForKey(std::string_view key) {
  const FolderLock lock(file_.parent_path());
  if (!lock.held()) return;  // no folder, so no file and no key
  nlohmann::json all = readObject(file_);
  const auto it = all.find(key);
  if (it == all.end()) return;
  all.erase(it);
  replaceFile(file_, all.dump());
}

std::shared_ptr<UserDefaults> standardUserDefaults() {
  static const auto store = std::make_shared<JsonFileUserDefaults>(JsonFileUserDefaults::standardPath());
  return store;
}

}  // namespace platform
