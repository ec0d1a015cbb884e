#pragma once
// Device backend on a PulseAudio server (also pipewire-pulse): a playback
// stream, and a record stream when input is asked for, both served on one
// threaded mainloop, which is the device thread.
//
// Host times come from a StreamClockModel per stream, fed each block with the
// server's interpolated timing: a steady per-frame line, so consecutive blocks
// are frames/rate apart, corrected slowly from the timing reports. Until the
// line is anchored the playback stream is fed silence without asking the
// engine, and captured frames are dropped.

#include <sys/time.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices/device_backend.h"
#include "audio/devices/stream_clock_model.h"

struct pa_stream;

namespace audio {

class BackendEventRelay;
class PulseConnection;

struct PulseOptions {
  std::string appName = "Arbelune";
  std::string serverName;  // empty: PULSE_SERVER, else the default server
  std::string sourceName;  // empty: ARBELUNE_PULSE_SOURCE, else the default source
};

class PulseBackend final : public DeviceBackend {
 public:
  // Below this the server underruns on a busy machine, whatever the hint.
  static constexpr double kMinTargetLatencySec = 0.010;

  explicit PulseBackend(PulseOptions options = {});
  ~PulseBackend() override;
  PulseBackend(const PulseBackend&) = delete;
  PulseBackend& operator=(const PulseBackend&) = delete;

  std::string name() const override { return "pulse"; }
  DeviceInfo probe() override;
  bool start(const StreamConfig& config, DeviceCallback& callback, std::string* error) override;
  void stop() override;

  // Times the playback line had to jump (underruns); for diagnostics and tests.
  uint32_t playbackResyncCount() const { return playbackResyncs_.load(std::memory_order_relaxed); }

 private:
  struct Stream {
    pa_stream* stream = nullptr;
    uint32_t channels = 0;
    int64_t frames = 0;  // frames written (playback) or read (record) so far
    StreamClockModel clock{48000};
    std::vector<float> planar;  // channels × kChunkFrames, allocated at start
    std::vector<float*> pointers;
  };

  bool openPlayback(const StreamConfig& config, double rate, std::string* error);
  bool openRecord(const StreamConfig& config, double rate, std::string* error);
  bool waitReady(pa_stream* stream, std::string* error);
  std::string sourceName() const;
  void onWritable(size_t bytes) noexcept;
  void onReadable() noexcept;
  void deliverCapture(const float* interleaved, uint32_t frames, HostTime host) noexcept;
  std::optional<HostTime> measuredPlaybackTime() const noexcept;
  std::optional<HostTime> measuredCaptureTime() noexcept;
  void requestCaptureTiming() noexcept;
  static void prepare(Stream& s, uint32_t channels, double rate);

  PulseOptions options_;
  std::unique_ptr<BackendEventRelay> relay_;
  std::unique_ptr<PulseConnection> connection_;
  DeviceCallback* callback_ = nullptr;
  double rate_ = 0;
  Stream playback_, record_;
  bool stopping_ = false;  // these two: guarded by the mainloop lock
  bool captureTimingRequested_ = false;
  timeval firstCaptureArrival_{};  // wall clock, as Pulse stamps its timing reports
  std::atomic<uint32_t> playbackResyncs_{0};
};

}  // namespace audio
