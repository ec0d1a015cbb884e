#pragma once
// Assets are stored once per content: their id is the SHA-256 of the bytes.

#include <filesystem>
#include <optional>
#include <string>

namespace cloud {

// Lower-case hex digest of a regular file; nothing when it cannot be read.
std::optional<std::string> sha256File(const std::filesystem::path& file);

}  // namespace cloud
