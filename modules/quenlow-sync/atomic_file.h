#pragma once
// Whole-file replacement: the data goes to a private temporary file in the
// same folder, is flushed, and then takes the old file's place, so a reader
// (or a crash) sees either the old file or the new one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The file is created 0600. False on any failure; the old file is then untouched.
bool writeFileAtomic(const std::filesystem::path& file, std::string_view data);
// The same, for a text made of pieces written one after another: a large
// file need not be joined into one string first.
bool writeFileAtomic(const std::filesystem::path& file, const std::vector<std::string_view>& pieces);
// Nothing when the file is missing, unreadable or not a regular file.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);
