#pragma once
// Files that travel with records live under the user's Documents folder, at
// a relative path that comes from JavaScript or from the cloud. Both
// directions refuse paths that could reach outside that folder.

#include <filesystem>
#include <optional>
#include <string>

// Documents joined with relPath, when relPath is relative and has no empty,
// ".", ".." or NUL component; nothing otherwise.
std::optional<std::filesystem::path> documentsPath(const std::filesystem::path& documents, const std::string& relPath);

// The file to upload for relPath, resolved: a regular file (not a symbolic
// link itself) whose resolved path lies inside Documents; nothing otherwise,
// with a line in the system log for a link or a path that leads out.
std::optional<std::filesystem::path> attachableFile(const std::filesystem::path& documents, const std::string& relPath);

// Places a downloaded file at Documents/relPath through a temporary
// ".mat-<UUID>.tmp" beside it, replacing what is there. Folders are made one
// by one, each checked to lie inside Documents before the next. Failures are
// silent: the temporary file is removed and nothing else changes.
void materializeAsset(const std::filesystem::path& documents, const std::filesystem::path& from,
                      const std::string& relPath);
