/*
 * Records played audio to a float WAV file, with one recorder per path shared through a
 * process-wide registry. The device thread copies interleaved frames into ring_. A writer thread
 * drains the ring every 10 ms, and flush and the destructor drain whatever is left. fileMutex_
 * keeps these drainers from working on the ring and file at the same time; threadMutex_ and wake_
 * only serve stopping the writer.
 */
#include "audio/devices/output_recorder.h"

#include <sndfile.h>

#include <chrono>
#include <map>
#include <vector>

namespace audio {

namespace {
constexpr double kRingSeconds = 10;
constexpr auto kWriterPeriod = std::chrono::milliseconds(10);

std::mutex gRegistryMutex;
// Kept until exit, so that static destruction closes every file.
std::map<std::string, std::shared_ptr<OutputRecorder>>& registry() {
  static std::map<std::string, std::shared_ptr<OutputRecorder>> recorders;
  return recorders;
}
}  // namespace

std::shared_ptr<OutputRecorder> OutputRecorder::forPath(const std::string& path, double sampleRate,
                                                        uint32_t channels) {
  std::lock_guard lock(gRegistryMutex);
  auto& recorders = registry();
  // An existing recorder is returned as it is, keeping its own rate and channel count.
  if (auto it = recorders.find(path); it != recorders.end()) return it->second;
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = static_cast<int>(channels);
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return nullptr;
  std::shared_ptr<OutputRecorder> recorder(new OutputRecorder(file, channels));
  // Ten seconds of samples: 48 kHz stereo gives 960000 floats.
  recorder->ring_.reset(static_cast<size_t>(kRingSeconds * sampleRate) * channels);
  // The thread gets a raw pointer; the destructor joins it before any member is destroyed.
  recorder->writer_ = std::thread([r = recorder.get()] { r->writerLoop(); });
  recorders[path] = recorder;
  return recorder;
}

OutputRecorder::OutputRecorder(void* file, uint32_t channels) : file_(file), channels_(channels) {}

OutputRecorder::~OutputRecorder() {
  {
    std::lock_guard lock(threadMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  writePending();
  sf_close(static_cast<SNDFILE*>(file_));
}

void OutputRecorder::write(const float* const* channels, uint32_t channelCount, uint32_t frames) noexcept {
  const size_t needed = static_cast<size_t>(frames) * channels_;
  // A block is written whole or not at all.
  if (ring_.writable() < needed) {
    dropped_.fetch_add(frames, std::memory_order_relaxed);
    return;
  }
  const size_t base = ring_.writeIndex();
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < channels_; ++c) {
      // File channels beyond those supplied are written as zeros.
      ring_.at(base + static_cast<size_t>(f) * channels_ + c) = c < channelCount ? channels[c][f] : 0.0f;
    }
  }
  ring_.commit(needed);
}

void OutputRecorder::writePending() {
  std::lock_guard lock(fileMutex_);
  std::vector<float> chunk(4096 * channels_);
  for (;;) {
    // Only whole frames are read, so channels stay aligned in the file.
    const size_t n = ring_.read(chunk.data(), chunk.size() - chunk.size() % channels_);
    if (n == 0) break;
    sf_writef_float(static_cast<SNDFILE*>(file_), chunk.data(), static_cast<sf_count_t>(n / channels_));
  }
}

void OutputRecorder::flush() {
  writePending();
  std::lock_guard lock(fileMutex_);
  sf_command(static_cast<SNDFILE*>(file_), SFC_UPDATE_HEADER_NOW, nullptr, 0);
}

void OutputRecorder::writerLoop() {
  std::unique_lock lock(threadMutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kWriterPeriod);
    // threadMutex_ is released while writing, so the destructor can set stopping_ in the meantime.
    lock.unlock();
    writePending();
    lock.lock();
  }
}

}  // namespace audio
