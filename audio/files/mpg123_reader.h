#pragma once
// libmpg123-backed reader for MP3 files: gapless (encoder delay and padding
// removed), the length counted from the frames the file holds, positions
// exact after a seek. libmpg123 is kept quiet; what it reports about a file
// goes to the system log at debug level.

#include <memory>

#include "audio/files/audio_file_reader.h"
#include "audio/files/file_descriptor.h"

namespace audio {

// True when the file starts like an MP3: an ID3v2 tag or an MPEG audio frame.
bool looksLikeMp3(const FileDescriptor& fd);

// Takes over `fd` (positioned at the start of the file) when libmpg123
// decodes the file; otherwise leaves it open at an unspecified offset.
std::shared_ptr<AudioFileReader> openWithMpg123(FileDescriptor& fd);

}  // namespace audio
