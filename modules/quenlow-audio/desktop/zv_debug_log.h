#pragma once
// The diagnostic log: one line per call, "2024-05-01 09:30:00 +0000 <message>"
// in UTC, appended to a fixed file that is never truncated, rotated or read.
// Callable from any thread; a failed write is ignored.

#include <filesystem>
#include <string_view>

inline constexpr const char* kDebugLogPath = "/tmp/zv-debug.log";

// Appends with one write of the whole line under a process-wide lock, so
// lines from threads and processes never split or overwrite each other. The
// file is created 0600 and never opened through a symbolic link.
void zvDebugLog(std::string_view message, const std::filesystem::path& file = kDebugLogPath);
