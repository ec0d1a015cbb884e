#pragma once
// Files named from outside the process: by JavaScript, by a cloud record, on
// the command line. Such a path may name anything: a FIFO whose open() waits
// for a writer for good, a device that never ends (/dev/zero), a folder, a
// socket, a loop of symbolic links, or text holding a NUL character that a
// C call would silently cut short ("song.wav\0.m4a" is not "song.wav"). Every
// file read from or written to such a path goes through these checks first.
//
// A refusal answers like any other failure (an invalid descriptor, false,
// none) and writes one line to the system log; a missing or unreadable file
// is an ordinary failure and is not logged.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"

namespace platform {

// A descriptor open for reading on the regular file that `path` names
// (following symbolic links), at offset 0. Never blocks: anything other than
// a regular file is refused before it is opened, and the open itself does
// not wait, in case the path changes in between.
FileDescriptor openRegularFile(std::string_view path);

// The whole content of the regular file that `path` names, read through
// openRegularFile; none when that refuses it, a read fails, or the file
// holds more than `maxBytes` (a file that only ever grows is refused as soon
// as it passes the limit, not read to its end).
std::optional<std::string> readRegularFile(std::string_view path,
                                           size_t maxBytes = std::numeric_limits<size_t>::max());

// True when an output may be written beside `path` and renamed over it:
// nothing is there yet, or a regular file, or a symbolic link (the rename
// replaces the link itself, never the file it points to). A folder, FIFO,
// socket or device at `path` is refused and left untouched.
bool outputPathUsable(std::string_view path);

// Moves a complete temporary file over `target`. The target is looked at
// again right before the rename, since a FIFO, folder, socket or device may
// have been made there while the output was written: such a node is refused
// (logged, left alone) as outputPathUsable refuses it. False when refused or
// when the rename fails; the temporary file then stays for the caller to
// remove.
bool renameOverOutput(std::string_view temporary, std::string_view target);

// A new, empty file of our own in the folder of `target` (so that renaming
// it over the target stays on one file system), named after the target and
// ending in the target's extension. Made exclusively: never a file or link
// that was already there.
struct TemporaryFile {
  FileDescriptor fd;  // open for reading and writing
  std::string path;
};
std::optional<TemporaryFile> createTemporaryBeside(std::string_view target);

}  // namespace platform
