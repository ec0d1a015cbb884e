#pragma once
// Paths that name anything but a regular file, as a user (or another local
// user) can leave them where a path from outside points: a FIFO, devices, a
// folder, a socket, a loop of symbolic links, and text holding a NUL
// character. Made in a fresh temporary folder, removed with it, or in a
// folder the test names (then only what was made there is removed).

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct PathKind {
  std::string name;
  std::string path;
};

class OutsidePaths {
 public:
  explicit OutsidePaths(const std::string& inFolder = "") : ownFolder_(inFolder.empty()) {
    char pattern[] = "/tmp/arbelune-outside-XXXXXX";
    folder_ = ownFolder_ ? (::mkdtemp(pattern) ? pattern : "") : inFolder;
    if (folder_.empty()) return;
    fifo_ = folder_ + "/fifo.wav";
    ::mkfifo(fifo_.c_str(), 0600);
    folderPath_ = folder_ + "/folder.wav";
    ::mkdir(folderPath_.c_str(), 0700);
    loop_ = folder_ + "/loop.wav";
    std::filesystem::create_symlink(folder_ + "/loop-back.wav", loop_);
    std::filesystem::create_symlink(loop_, folder_ + "/loop-back.wav");
    socket_ = folder_ + "/socket.wav";
    socketFd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    ::bind(socketFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A device node of our own (the null device's numbers), where the system
    // allows making one: an output test may then point at it without any
    // risk to the system's own devices.
    device_ = folder_ + "/device.wav";
    if (::mknod(device_.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) device_.clear();
  }
  ~OutsidePaths() {
    if (socketFd_ >= 0) ::close(socketFd_);
    std::error_code ec;
    if (ownFolder_ && !folder_.empty()) std::filesystem::remove_all(folder_, ec);
    if (ownFolder_) return;
    for (const auto& made : {fifo_, folderPath_, loop_, folder_ + "/loop-back.wav", socket_, device_})
      if (!made.empty()) std::filesystem::remove_all(made, ec);
  }
  OutsidePaths(const OutsidePaths&) = delete;
  OutsidePaths& operator=(const OutsidePaths&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& fifo() const { return fifo_; }
  const std::string& socket() const { return socket_; }
  // Empty where no device node could be made.
  const std::string& device() const { return device_; }

  // What a reader must refuse. `regular` names a real, readable file: the
  // NUL case is that name with more after a NUL, which a C call would cut
  // back to the real file.
  std::vector<PathKind> forReading(const std::string& regular) const {
    return {{"FIFO", fifo_},
            {"/dev/zero", "/dev/zero"},
            {"/dev/urandom", "/dev/urandom"},
            {"folder", folderPath_},
            {"socket", socket_},
            {"symlink loop", loop_},
            {"NUL inside", regular + std::string(1, '\0') + ".m4a"}};
  }

  // What an output must refuse and leave as it is. The device row is there
  // only where a device node could be made.
  std::vector<PathKind> forWriting(const std::string& regular) const {
    std::vector<PathKind> kinds = {{"FIFO", fifo_},
                                   {"folder", folderPath_},
                                   {"socket", socket_},
                                   {"NUL inside", regular + std::string(1, '\0') + ".wav"}};
    if (!device_.empty()) kinds.insert(kinds.begin() + 1, {"device", device_});
    return kinds;
  }

  // True when every refused output is still what it was made as.
  bool untouched() const {
    struct stat st {};
    auto is = [&st](const std::string& p, mode_t type) { return ::lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type; };
    return is(fifo_, S_IFIFO) && is(folderPath_, S_IFDIR) && is(socket_, S_IFSOCK) &&
           (device_.empty() || is(device_, S_IFCHR)) && std::filesystem::is_empty(folderPath_);
  }

  // Releases a reader that a faulty check left waiting on the FIFO.
  void releaseFifoReaders() const {
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }

 private:
  bool ownFolder_;
  std::string folder_, fifo_, folderPath_, loop_, socket_, device_;
  int socketFd_ = -1;
};

// Entries of /proc/self/fd: equal before and after a call means it leaked no descriptor.
inline size_t openDescriptorCount() {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

}  // namespace testsupport
