#pragma once
// The file behind an asset being uploaded. Assets are stored once per
// content: their id is the SHA-256 of the bytes. The file is opened once,
// through the shared path check, and both the digest and the bytes sent come
// from that one descriptor, so they describe the same file.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"

namespace cloud {

class AssetFile {
 public:
  // Nothing when the file is not a regular file or cannot be read.
  static std::optional<AssetFile> open(const std::filesystem::path& file);

  // Lower-case hex.
  const std::string& digest() const { return digest_; }
  // The next bytes from the start of the file, chunk.size() of them but at
  // the end: the number read, 0 at the end, none on a read error.
  std::optional<size_t> next(std::vector<char>& chunk);

 private:
  explicit AssetFile(platform::FileDescriptor fd) : fd_(std::move(fd)) {}

  platform::FileDescriptor fd_;
  std::string digest_;
  off_t offset_ = 0;
};

}  // namespace cloud
