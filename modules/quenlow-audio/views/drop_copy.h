#pragma once
// Copies of dropped files: each into a folder of its own inside the drop's
// folder, without ever following a symbolic link, neither at the source nor
// in the folders it makes.

#include <filesystem>
#include <optional>
#include <string>

// Copies the regular file `source` to `dropFolder`/<new UUID>/<source's own
// name>, making the folders (0700) as needed; answers the copy's path. On
// failure answers nothing and describes why in `failure`.
std::optional<std::filesystem::path> zvCopyIntoOwnFolder(const std::filesystem::path& source,
                                                         const std::filesystem::path& dropFolder,
                                                         std::string& failure);
