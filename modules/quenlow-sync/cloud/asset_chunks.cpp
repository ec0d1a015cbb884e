#include "modules/quenlow-sync/cloud/asset_chunks.h"

#include <fstream>
#include <vector>

namespace cloud {

std::optional<int64_t> storeAssetChunks(const std::filesystem::path& file,
                                        const std::function<bool(int64_t index, std::string_view bytes)>& store) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> chunk(kAssetChunkBytes);
  int64_t n = 0, size = 0;
  while (in) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    if (!store(n++, std::string_view(chunk.data(), got))) return std::nullopt;
    size += int64_t(got);
  }
  return size;
}

}  // namespace cloud
