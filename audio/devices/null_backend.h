#pragma once
// A device without hardware. Paced mode renders on a thread of its own in
// real time; manual mode renders only when a test calls step(), on the test's
// thread, with exact virtual host times. Its input is silence, its own
// output delayed by a fixed number of frames (a loopback), or an audio file
// played in a loop; what it plays can be written to a WAV file.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/devices/device_backend.h"
#include "audio/devices/looped_input.h"
#include "audio/devices/output_recorder.h"

namespace audio {

class NullBackend : public DeviceBackend {
 public:
  enum class Mode { Paced, Manual };
  struct Options {
    Mode mode = Mode::Paced;
    double sampleRate = 48000;
    uint32_t outputChannels = 2;
    uint32_t inputChannels = 1;
    uint32_t blockFrames = 256;
    uint32_t loopbackDelayFrames = 0;  // 0: silent input; else at least one block
    std::string inputFile;             // when readable: the input, looped, with the file's channels
    std::string outputFile;            // empty: nothing is written
    HostTime manualHostBase = 1'000'000'000;
  };
  // Manual mode only: sees every rendered block on the stepping thread.
  using OutputSink = std::function<void(const float* const* channels, uint32_t channelCount, uint32_t frames)>;

  explicit NullBackend(Options options);
  ~NullBackend() override;

  std::string name() const override { return "null"; }
  DeviceInfo probe() override;
  bool start(const StreamConfig& config, DeviceCallback& callback, std::string* error) override;
  void stop() override;
  // Manual mode: the host time of the next frame to render.
  HostTime hostNow() const override;

  // Manual mode: renders `frames` frames now, in blocks.
  void step(uint32_t frames);
  void setOutputSink(OutputSink sink) { sink_ = std::move(sink); }
  // The host time a frame of the stream is (or was) rendered at.
  HostTime hostTimeForFrame(int64_t frame) const;
  int64_t framesRendered() const noexcept { return frames_.load(); }
  bool isStarted() const noexcept { return started_.load(); }

 private:
  void fillInput(int64_t first, uint32_t frames) noexcept;
  void processBlock(uint32_t frames) noexcept;
  void pacedLoop();

  Options options_;
  StreamConfig config_;
  DeviceCallback* callback_ = nullptr;
  std::shared_ptr<OutputRecorder> recorder_;
  std::unique_ptr<LoopedInput> inputSignal_;
  OutputSink sink_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> frames_{0};
  HostTime hostBase_ = 0;
  std::thread thread_;

  std::vector<float> outStorage_, inStorage_;
  std::vector<float*> outPtrs_, inPtrs_;
  std::vector<float> history_;  // loopback: the last frames played, per channel, as a ring
  size_t historyFrames_ = 0;
};

// The null backend the environment asks for: paced, 48 kHz, writing to
// ARBELUNE_NULL_OUTPUT when that names a file and taking its input from
// ARBELUNE_NULL_INPUT when that names a readable audio file.
std::shared_ptr<DeviceBackend> makeNullBackend();

}  // namespace audio
