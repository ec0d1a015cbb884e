#pragma once
// Writes what a backend plays to a 32-bit float WAV file. The device thread
// only copies into a lock-free ring; a writer thread does the file work. The
// header is brought up to date at every flush, and the file is closed when
// the process exits normally.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/sample_ring.h"

namespace audio {

class OutputRecorder {
 public:
  // One recorder per path for the whole process; nullptr when the file cannot be made.
  static std::shared_ptr<OutputRecorder> forPath(const std::string& path, double sampleRate, uint32_t channels);
  ~OutputRecorder();

  // Device thread. Frames that do not fit are counted and dropped.
  void write(const float* const* channels, uint32_t channelCount, uint32_t frames) noexcept;
  // Writes everything pending and updates the header, so the file is complete now.
  void flush();
  uint64_t droppedFrames() const noexcept { return dropped_.load(); }

 private:
  OutputRecorder(void* file, uint32_t channels);
  void writerLoop();
  void writePending();

  void* file_;  // SNDFILE*
  uint32_t channels_;
  SampleRing ring_;
  std::atomic<uint64_t> dropped_{0};
  std::mutex fileMutex_;
  std::mutex threadMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace audio
