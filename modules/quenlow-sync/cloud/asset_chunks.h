#pragma once
// Both stores keep an asset's bytes as numbered chunks of 1 MiB, so that no
// single row or statement holds a whole large file.

#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>

#include "modules/quenlow-sync/cloud/asset_file.h"

namespace cloud {

constexpr size_t kAssetChunkBytes = 1 << 20;

// What storing an asset's chunks came to.
struct ChunksStored {
  int64_t size;  // bytes handed over
};
struct ChunkUnread {};   // the file could not be read to its end
struct ChunkRefused {};  // `store` answered false

// Hands the file's bytes to `store` one chunk at a time, numbered from 0;
// stops at the first read error or refusal.
std::variant<ChunksStored, ChunkUnread, ChunkRefused> storeAssetChunks(
    AssetFile& file, const std::function<bool(int64_t index, std::string_view bytes)>& store);

}  // namespace cloud
