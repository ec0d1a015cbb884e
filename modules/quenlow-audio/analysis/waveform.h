#pragma once
// A short overview envelope of a file's first channel: the largest magnitude
// in each of up to 2000 equal buckets, normalised so the loudest is 1.

#include <cstdint>
#include <vector>

namespace audio {
class AudioFileReader;
}

// The bucket count is limited to 1…2000. Empty when the file is empty or its
// buffer cannot be made; a read that fails part-way keeps what was seen.
std::vector<double> waveformEnvelope(audio::AudioFileReader& reader, int64_t buckets);
