#pragma once
// FFmpeg-backed reader: the MPEG-4 family (AAC, ALAC), and whatever
// libsndfile refuses.

#include <memory>
#include <string>

#include "audio/files/audio_file_reader.h"
#include "audio/files/file_descriptor.h"

namespace audio {

// Reads through `fd` only; `path` serves format probing. nullptr when no
// audio stream decodes.
std::shared_ptr<AudioFileReader> openWithFfmpeg(FileDescriptor fd, const std::string& path);

}  // namespace audio
