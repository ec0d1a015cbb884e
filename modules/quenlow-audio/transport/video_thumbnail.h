#pragma once
// Thumbnails of local video files for the "videoThumbnail" function.

#include <optional>
#include <string>

// The thumbnail's file for a path text exactly as JavaScript passed it.
std::string videoThumbnailPath(const std::string& pathText);

// The thumbnail's path, made now unless it exists already (its content and
// age are not examined); nothing when no frame can be taken, encoded or written.
std::optional<std::string> videoThumbnail(const std::string& pathText, double maxSize);
