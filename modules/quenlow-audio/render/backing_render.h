#pragma once
// Backing renders: an audio file written anew at another rate and pitch, as
// 44100 Hz stereo in one of five encodings chosen by a format name, in the
// container that the output path's extension names.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/files/audio_file_reader.h"
#include "modules/quenlow-audio/output_placement.h"

struct RenderedBacking {
  std::string uri;  // the output as a "file://" URL
  double durationSec = 0;
};

// The settings as the time-pitch unit holds them: rate 0.1…4 and pitch
// −2400…2400 cents, a value that is not a number taking the upper bound.
float backingRate(double rate);
float backingCents(double cents);

// durationSec = frames ÷ rate ÷ r; the frames rendered add 0.25 s for the
// stretcher's tail to drain, which durationSec does not count.
struct BackingLength {
  double durationSec = 0;
  int64_t framesToRender = 0;
};
BackingLength backingLength(int64_t inputFrames, double inputRate, float rate);

// The given format name; without one, "m4a" for an output path ending in
// ".m4a" (any case) and "wav" for every other.
std::string backingFormatName(const std::optional<std::string>& format, const std::string& outPath);

// Renders `input` to `output`. An old file at the output is removed once the
// render graph stands (unless it is the input); a render that fails midway
// leaves no output at all.
std::optional<RenderedBacking> renderBacking(std::shared_ptr<audio::AudioFileReader> input, OutputPlacement& output,
                                             double rate, double pitchCents, const std::string& formatName);

// As above, opening `inPath` first: none when it cannot be read or is empty.
std::optional<RenderedBacking> renderBackingFile(const std::string& inPath, const std::string& outPath, double rate,
                                                 double pitchCents, const std::optional<std::string>& format);
