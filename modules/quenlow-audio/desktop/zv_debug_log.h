#pragma once
// The diagnostic log: one line per call, "2024-05-01 09:30:00 +0000 <message>"
// in UTC, appended to a fixed file that is never truncated, rotated or read.
// Callable from any thread; a failed write is ignored.

#include <filesystem>
#include <string>
#include <string_view>

inline constexpr const char* kDebugLogPath = "/tmp/zv-debug.log";

// Appends with one write of the whole line under a process-wide lock, so
// lines from threads and processes never split or overwrite each other.
// Control characters in the message are written escaped ("\n", "\u{1b}"), so
// that one call is always one line and outside text cannot forge others. The
// file is created 0600, never opened through a symbolic link, and only
// written when it is a regular file of the user running the program (the
// folder is shared with every other user).
void zvDebugLog(std::string_view message, const std::filesystem::path& file = kDebugLogPath);

// `text` with each control character escaped: \n, \r, \t, \0, else \u{hex}.
std::string zvEscapeControls(std::string_view text);
