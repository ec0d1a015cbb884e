#pragma once
// libsndfile-backed reader: WAV, AIFF, CAF, FLAC, Ogg and MP3.

#include <memory>

#include "audio/files/audio_file_reader.h"
#include "audio/files/file_descriptor.h"

namespace audio {

// Takes over `fd` (positioned at the start of the file) when libsndfile
// accepts the file; otherwise leaves it open at an unspecified offset.
std::shared_ptr<AudioFileReader> openWithSndfile(FileDescriptor& fd);

}  // namespace audio
