#pragma once
// Converts float, non-interleaved audio between sample rates (libsoxr, high
// quality) and channel counts. Output channel c carries input channel c, or
// input channel 0 where the input has fewer channels: a reduction keeps the
// first channels (mono output takes channel 0) and mono input is duplicated.
// Equal rates skip the resampler, so the samples are copied exactly.

#include <cstdint>
#include <memory>

#include "audio/audio_format.h"
#include "audio/pcm_buffer.h"

struct soxr;

namespace audio {

class AudioConverter {
 public:
  // nullptr when a format is invalid or the resampler cannot be made.
  static std::unique_ptr<AudioConverter> make(AudioFormat from, AudioFormat to);
  ~AudioConverter();

  const AudioFormat& inputFormat() const noexcept { return from_; }
  const AudioFormat& outputFormat() const noexcept { return to_; }

  // Converts `in` as one complete signal, the resampler's tail included, so
  // the result holds round(ratio × in.frameLength()) frames. Drops any
  // stream in progress. nullptr when `in` is not in the input format or on
  // failure.
  std::shared_ptr<PCMBuffer> convert(const PCMBuffer& in);

  // Streaming: takes all of `in` and writes the frames ready so far into
  // `out` from its frame 0, setting its frame length. `out` must be in the
  // output format with at least maxOutputFrames(in.frameLength()) capacity.
  // False, with nothing consumed, when a buffer does not fit; false also on
  // a resampler error.
  bool process(const PCMBuffer& in, PCMBuffer& out);

  // Ends the stream: writes the frames still inside the resampler into
  // `out`. A frame length below `out`'s capacity means the tail is complete
  // and the converter is ready for a new stream; otherwise call again.
  bool flush(PCMBuffer& out);

  // Drops any buffered signal and starts a new stream.
  void reset();

  // Capacity `out` needs for process() with this many input frames.
  uint32_t maxOutputFrames(uint32_t inputFrames) const noexcept;

 private:
  AudioConverter(AudioFormat from, AudioFormat to, soxr* resampler);
  bool resample(const PCMBuffer* in, uint32_t inFrames, PCMBuffer& out, uint32_t at, uint32_t& produced);
  void copyMapped(const PCMBuffer& in, PCMBuffer& out) const;
  void duplicateChannelZero(PCMBuffer& out, uint32_t at, uint32_t frames) const;
  uint32_t resampledChannels() const noexcept;

  AudioFormat from_;
  AudioFormat to_;
  soxr* resampler_;  // null when the rates are equal
};

}  // namespace audio
