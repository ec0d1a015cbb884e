#pragma once
// Exports the audio of a local media file as AAC-LC in an Apple MPEG-4 audio
// file (major brand "M4A "), whatever the output's extension.

#include <cstdint>
#include <string>

namespace audio {

// The encoder's bit rate, whatever the source.
inline constexpr int64_t kM4aBitRate = 192000;

// Replaces any file at `output`. False when the input has no decodable
// audio or any step fails; a partial output may then be left for the
// caller to remove. Stereo at most: further channels are left out.
bool exportAppleM4A(const std::string& input, const std::string& output);

}  // namespace audio
