#pragma once
// Both stores keep an asset's bytes as numbered chunks of 1 MiB, so that no
// single row or statement holds a whole large file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace cloud {

constexpr size_t kAssetChunkBytes = 1 << 20;

// Hands the file's bytes to `store` one chunk at a time, numbered from 0, and
// gives the number of bytes handed over; nothing as soon as `store` answers
// false. A file that cannot be read gives no chunks.
std::optional<int64_t> storeAssetChunks(const std::filesystem::path& file,
                                        const std::function<bool(int64_t index, std::string_view bytes)>& store);

}  // namespace cloud
