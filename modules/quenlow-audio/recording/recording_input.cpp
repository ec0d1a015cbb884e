// The steps of a take on the audio input thread: placing the take on the
// track timeline, writing each buffer to the take's file, and the level meter.

#include <cmath>
#include <limits>

#include "audio/dsp/audio_converter.h"
#include "audio/files/audio_file_writer.h"
#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/recording/recorder.h"
#include "modules/quenlow-audio/transport/transport.h"

namespace {

constexpr double kLevelIntervalSec = 0.045;
// Room over the rate-scaled frame count for what the resampler holds back and releases.
constexpr double kConverterHeadroomFrames = 64;

double signedSeconds(platform::HostTime to, platform::HostTime from) {
  return static_cast<double>(static_cast<int64_t>(to - from)) / 1e9;
}

// `buffer` in the file's processing format, through `converter`, which is
// kept while the buffers keep their format. nullptr when no conversion is
// possible.
std::shared_ptr<audio::PCMBuffer> convertForFile(std::shared_ptr<audio::AudioConverter>& converter,
                                                 const audio::PCMBuffer& buffer, const audio::AudioFormat& file) {
  const double rate = buffer.format().sampleRate;
  const double capacity = std::trunc(file.sampleRate / std::max(rate, 1.0) * buffer.frameLength()) + kConverterHeadroomFrames;
  if (capacity > std::numeric_limits<uint32_t>::max()) return nullptr;
  if (!converter || converter->inputFormat() != buffer.format()) converter = audio::AudioConverter::make(buffer.format(), file);
  if (!converter) return nullptr;
  const uint32_t needed = std::max(static_cast<uint32_t>(capacity), converter->maxOutputFrames(buffer.frameLength()));
  auto out = audio::PCMBuffer::make(file, needed);
  if (!out || !converter->process(buffer, *out)) return nullptr;
  return out;
}

}  // namespace

void Recorder::takeInputBuffer(const audio::PCMBuffer& buffer, const audio::AudioTime& when) {
  if (!recording.load(std::memory_order_relaxed)) return;
  const platform::HostTime at = when.hostValid ? when.hostTime : core_.hostNow();
  bool first = false;
  {
    std::lock_guard lock(recLock);
    first = !writing_.recTakePlacement;
  }
  if (first) captureRecordStart(when, at);
  writeRecording(buffer);
  emitRecordLevel(buffer, at);
  // The take holds its first buffer: its start may be answered now.
  if (first) {
    core_.postIfAlive([this, take = recTake.load()] { answerTakeStartLocked(take); });
  }
}

void Recorder::captureRecordStart(const audio::AudioTime& when, platform::HostTime at) {
  const TransportSnapshot transport = transport_.snapshot();
  double position = transport.seekSec;
  if (transport.playing && transport.startHost != 0) {
    // Counted in the engine's frames where both ends have one: the tracks
    // play by them, whatever the host clock made of the span.
    const double elapsed = transport.startFrame && when.sampleValid && when.sampleRate > 0
                               ? static_cast<double>(when.sampleTime - *transport.startFrame) / when.sampleRate
                               : signedSeconds(at, transport.startHost);
    position += transport.rate * elapsed;
  }
  std::lock_guard lock(recLock);
  writing_.recTakePlacement = TakePlacement{position, transport.rate};
}

void Recorder::writeRecording(const audio::PCMBuffer& buffer) {
  std::lock_guard lock(recLock);
  if (!writing_.recFile) {
    if (!writing_.recURL) return;
    writing_.recFile = audio::AudioFileWriter::create(*writing_.recURL, buffer.format());
    if (!writing_.recFile) {
      writing_.recWriteFailed = true;  // the next buffer tries again
      return;
    }
  }
  if (writing_.recFormatChanged) return;
  const audio::PCMBuffer* toWrite = &buffer;
  std::shared_ptr<audio::PCMBuffer> converted;
  if (buffer.format() != writing_.recFile->processingFormat()) {
    converted = convertForFile(writing_.recConverter, buffer, writing_.recFile->processingFormat());
    if (!converted) {
      writing_.recFormatChanged = true;  // the rest of the take is dropped
      return;
    }
    toWrite = converted.get();
  }
  if (toWrite->frameLength() == 0) return;
  if (writing_.recFile->write(*toWrite)) {
    writing_.recFrames += toWrite->frameLength();
  } else {
    writing_.recWriteFailed = true;
  }
}

void Recorder::emitRecordLevel(const audio::PCMBuffer& buffer, platform::HostTime at) {
  const double now = platform::HostClock::secondsForTicks(at);
  // A clock that went back (a device restarted on virtual time) starts the interval afresh.
  if (now >= lastLevelEmit && now - lastLevelEmit < kLevelIntervalSec) return;
  lastLevelEmit = now;
  const uint32_t frames = buffer.frameLength();
  if (frames == 0 || buffer.format().channels == 0) return;
  const float* samples = buffer.channel(0);
  float peak = 0;
  float sumSquares = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    peak = std::max(peak, std::fabs(samples[i]));
    sumSquares += samples[i] * samples[i];
  }
  const float rms = std::sqrt(sumSquares / static_cast<float>(frames));
  core_.emitOnMain("onRecordLevel", {{"peak", static_cast<double>(peak)}, {"rms", static_cast<double>(rms)}});
}
