/*
 * Reads the file chunk by chunk through AssetFile::next, numbers the chunks from 0 and adds up
 * their sizes; an empty file gives ChunksStored{0} without calling store.
 */
#include "modules/quenlow-sync/cloud/asset_chunks.h"

#include <vector>

namespace cloud {

std::variant<ChunksStored, ChunkUnread, ChunkRefused> storeAssetChunks(
    AssetFile& file, const std::function<bool(int64_t index, std::string_view bytes)>& store) {
  std::vector<char> chunk(kAssetChunkBytes);
  int64_t n = 0, size = 0;
  for (;;) {
    const auto got = file.next(chunk);
    if (!got) return ChunkUnread{};
    if (*got == 0) return ChunksStored{size};
    if (!store(n++, std::string_view(chunk.data(), *got))) return ChunkRefused{};
    size += int64_t(*got);
  }
}

}  // namespace cloud
