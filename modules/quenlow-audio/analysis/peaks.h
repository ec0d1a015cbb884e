#pragma once
// Binned peak data of a file's first channel for a zoomable waveform: per bin
// of samplesPerBin frames the minimum, maximum and RMS, each a signed 16-bit
// little-endian value, six bytes a bin with nothing between or around them.

#include <cstdint>
#include <optional>
#include <string>

namespace audio {
class AudioFileReader;
}

struct WaveformPeaks {
  double sampleRate = 0;
  int64_t samplesPerBin = 0;
  int64_t length = 0;  // frames in the file
  int64_t bins = 0;    // the full count; `bytes` holds fewer when reading stopped early
  std::string bytes;
};

// A sample value as a 16-bit peak field: 32767 from 1 upwards and for NaN,
// −32767 from −1 downwards, else ×32767 rounded half away from zero.
int16_t scalePeak(float v);

// samplesPerBin is limited to 64…8192. None when the file is empty or its
// buffers cannot be had; a read that fails part-way keeps the bins made so far.
std::optional<WaveformPeaks> buildWaveformPeaks(audio::AudioFileReader& reader, int64_t samplesPerBin);
