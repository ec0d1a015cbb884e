/*
 * An asset file is opened once through the platform's regular-file check. open() hashes the whole
 * file by calling next() repeatedly, stores the hex digest, and then rewinds offset_, so the
 * uploads that follow read the same descriptor from byte 0. next() uses pread with its own
 * offset_, so the descriptor's file position is never moved.
 */
#include "modules/quenlow-sync/cloud/asset_file.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/outside_path.h"

namespace cloud {
namespace {

// The digest does not depend on the buffer size, because every byte passes through once in order.
std::optional<std::string> hexSha256(AssetFile& file, std::vector<char>& buffer) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  for (;;) {
    const auto got = file.next(buffer);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), *got);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace

std::optional<AssetFile> AssetFile::open(const std::filesystem::path& file) {
  AssetFile asset(platform::openRegularFile(file.string()));
  if (!asset.fd_.valid()) return std::nullopt;
  std::vector<char> buffer(1 << 16);
  auto digest = hexSha256(asset, buffer);
  if (!digest) return std::nullopt;
  asset.digest_ = std::move(*digest);
  // Without this rewind, the first next() after open would return 0 and no chunk would be stored.
  asset.offset_ = 0;
  return asset;
}

std::optional<size_t> AssetFile::next(std::vector<char>& chunk) {
  // Whole chunks up to the end: devices uploading the same content must cut it the same way.
  size_t filled = 0;
  // Reads repeat until the chunk is full or the file ends, so only the last chunk can be short;
  // interrupted reads are retried.
  while (filled < chunk.size()) {
    const ssize_t got = ::pread(fd_.get(), chunk.data() + filled, chunk.size() - filled, offset_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<size_t>(got);
    offset_ += got;
  }
  return filled;
}

}  // namespace cloud
