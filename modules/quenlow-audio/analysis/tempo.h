#pragma once
// The tempo of an audio file and how sure we are of it, from at most one
// minute of its middle.

#include <optional>
#include <vector>

namespace audio {
class AudioFileReader;
}

struct TempoEstimate {
  double bpm = 0;
  double confidence = 0;  // 0…1: the beat's prominence times the envelope's onset strength
};

// From a mono signal at `sampleRate`. None when it is 8192 frames or fewer,
// gives under 4 s of envelope, too few lags, or no onsets at all.
std::optional<TempoEstimate> estimateTempo(const std::vector<float>& mono, double sampleRate);

// None when the file is empty, its rate unusable, or its excerpt cannot be
// read; otherwise as estimateTempo on the excerpt.
std::optional<TempoEstimate> detectTempo(audio::AudioFileReader& reader);
