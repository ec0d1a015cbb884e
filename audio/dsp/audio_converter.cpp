/*
 * Decides in make() whether a libsoxr resampler is needed; convert(), process() and flush() then
 * share it, with resample() as the one path into soxr and duplicateChannelZero() filling the
 * output channels the resampler does not carry. convert() resets the resampler before and after
 * its one-shot run, so it discards any stream that process() and flush() had in progress.
 */
#include "audio/dsp/audio_converter.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace audio {
namespace {

// Bounds the per-channel pointer arrays that resample() hands to soxr.
constexpr size_t kMaxChannels = 64;  // AudioFormat's limit

// Room beyond ratio × input for rounding in the resampler's bookkeeping and
// for the filter tail released by a flush.
constexpr uint32_t kSlackFrames = 2;
// Spare output capacity convert() allows for the flushed tail.
constexpr double kTailFrames = 1024;

}  // namespace

std::unique_ptr<AudioConverter> AudioConverter::make(AudioFormat from, AudioFormat to) {
  if (!from.valid() || !to.valid()) return nullptr;
  soxr_t resampler = nullptr;
  if (from.sampleRate != to.sampleRate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    // Only min(input, output) channels are resampled; surplus input channels are ignored and
    // missing output ones are copied from channel 0 afterwards.
    resampler = soxr_create(from.sampleRate, to.sampleRate, std::min(from.channels, to.channels), &error, &io,
                            &quality, nullptr);
    if (error != nullptr || resampler == nullptr) {
      soxr_delete(resampler);
      return nullptr;
    }
  }
  return std::unique_ptr<AudioConverter>(new AudioConverter(from, to, resampler));
}

AudioConverter::AudioConverter(AudioFormat from, AudioFormat to, soxr* resampler)
    : from_(from), to_(to), resampler_(resampler) {}

AudioConverter::~AudioConverter() { soxr_delete(resampler_); }

uint32_t AudioConverter::resampledChannels() const noexcept { return std::min(from_.channels, to_.channels); }

uint32_t AudioConverter::maxOutputFrames(uint32_t inputFrames) const noexcept {
  if (!resampler_) return inputFrames;
  // Resampling 1000 frames from 24000 to 48000 Hz needs 2000 + 2 = 2002 frames; a result beyond
  // the 32-bit range saturates.
  const double frames = std::ceil(inputFrames * (to_.sampleRate / from_.sampleRate)) + kSlackFrames;
  return frames >= std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(frames);
}

void AudioConverter::reset() {
  if (resampler_) soxr_clear(resampler_);
}

std::shared_ptr<PCMBuffer> AudioConverter::convert(const PCMBuffer& in) {
  if (in.format() != from_) return nullptr;
  const uint32_t frames = in.frameLength();
  if (!resampler_) {
    auto out = PCMBuffer::make(to_, frames);
    if (out) copyMapped(in, *out);
    return out;
  }
  const double capacity = std::ceil(frames * (to_.sampleRate / from_.sampleRate)) + kTailFrames;
  if (capacity >= std::numeric_limits<uint32_t>::max()) return nullptr;
  auto out = PCMBuffer::make(to_, static_cast<uint32_t>(capacity));
  if (!out) return nullptr;

  // Clears what a streamed signal left in soxr so it does not leak into this one; the reset after
  // the flush leaves the converter ready for a new stream.
  reset();
  uint32_t done = 0;
  uint32_t produced = 0;
  bool ok = resample(&in, frames, *out, 0, produced);
  done += produced;
  // The flush releases the tail in pieces; it is over when one yields nothing.
  while (ok && done < out->frameCapacity()) {
    ok = resample(nullptr, 0, *out, done, produced);
    if (produced == 0) break;
    done += produced;
  }
  reset();
  if (!ok || done == out->frameCapacity()) return nullptr;  // a full buffer may have cut the tail short
  out->setFrameLength(done);
  return out;
}

bool AudioConverter::process(const PCMBuffer& in, PCMBuffer& out) {
  // Cleared first so every false return leaves `out` empty.
  out.setFrameLength(0);
  if (in.format() != from_ || out.format() != to_ || out.frameCapacity() < maxOutputFrames(in.frameLength()))
    return false;
  if (!resampler_) {
    copyMapped(in, out);
    return true;
  }
  uint32_t produced = 0;
  if (!resample(&in, in.frameLength(), out, 0, produced)) return false;
  out.setFrameLength(produced);
  return true;
}

bool AudioConverter::flush(PCMBuffer& out) {
  out.setFrameLength(0);
  if (out.format() != to_) return false;
  if (!resampler_) return true;
  uint32_t produced = 0;
  if (!resample(nullptr, 0, out, 0, produced)) return false;
  out.setFrameLength(produced);
  // A full buffer may still leave tail frames inside soxr, so the state is kept for the next call.
  if (produced < out.frameCapacity()) reset();
  return true;
}

// Feeds `inFrames` of `in` (null: end of input, release the tail) and writes
// into `out` from frame `at`.
bool AudioConverter::resample(const PCMBuffer* in, uint32_t inFrames, PCMBuffer& out, uint32_t at,
                              uint32_t& produced) {
  const uint32_t channels = resampledChannels();
  std::array<const float*, kMaxChannels> sources{};
  std::array<float*, kMaxChannels> targets{};
  for (uint32_t c = 0; c < channels; ++c) {
    if (in) sources[c] = in->channel(c);
    targets[c] = out.channel(c) + at;
  }
  size_t used = 0;
  size_t written = 0;
  // Writes at most the room left after `at`; soxr reports how many input frames it took and how
  // many output frames it wrote.
  const soxr_error_t error = soxr_process(resampler_, in ? sources.data() : nullptr, inFrames, &used,
                                          targets.data(), out.frameCapacity() - at, &written);
  produced = static_cast<uint32_t>(written);
  // Input left unconsumed means `out` ran out of room, which is reported as failure; `produced` is
  // still set, so a partial write remains visible.
  if (error != nullptr || used != inFrames) return false;
  duplicateChannelZero(out, at, produced);
  return true;
}

void AudioConverter::copyMapped(const PCMBuffer& in, PCMBuffer& out) const {
  // Copies no more than `out` holds; convert() sizes `out` to the input, so nothing is cut there.
  const uint32_t frames = std::min(in.frameLength(), out.frameCapacity());
  for (uint32_t c = 0; c < to_.channels; ++c)
    std::copy_n(in.channel(c < from_.channels ? c : 0), frames, out.channel(c));
  out.setFrameLength(frames);
}

void AudioConverter::duplicateChannelZero(PCMBuffer& out, uint32_t at, uint32_t frames) const {
  // Does nothing when the output has no more channels than the input.
  for (uint32_t c = resampledChannels(); c < to_.channels; ++c)
    std::copy_n(out.channel(0) + at, frames, out.channel(c) + at);
}

}  // namespace audio
