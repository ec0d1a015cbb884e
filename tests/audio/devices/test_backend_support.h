#pragma once
// Helpers for the device-backend tests: pointing libjack and libpulse at the
// private test servers, a device callback that plays and finds clicks, and
// disposable servers that a test may kill.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <sys/types.h>

#include "audio/devices/device_backend.h"

namespace audio::test {

// Sets JACK_DEFAULT_SERVER / PULSE_SERVER from the ARBELUNE_TEST_* variables
// that scripts/test-services.sh exports; false when the server is not there.
bool useTestJackServer();
bool useTestPulseServer();

// Polls until done() or the timeout; the devices run in real time, so there
// is no virtual clock to step.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

struct CycleStamp {
  int64_t sample = 0;  // frames rendered before this cycle
  HostTime host = 0;   // host time of its first frame
  uint32_t frames = 0;
};

struct ClickEvent {
  int64_t sample = 0;  // stream frame of the click
  HostTime host = 0;   // host time of that frame
  float amplitude = 0;
};

// Plays a one-sample click at a host time, placed with the anchor of the
// cycle that plays it (s = s0 + round((H − h0)·rate)), and finds it again in
// the captured stream, whose frames are placed on the rendered stream's
// frames by the anchor of the last render, as the engine places them.
// Lock-free on the device side; one click at a time.
class ClickRecorder final : public DeviceCallback {
 public:
  explicit ClickRecorder(double sampleRate);

  void capture(HostTime hostTime, const float* const* in, uint32_t channels, uint32_t frames) noexcept override;
  void render(HostTime hostTime, float* const* out, uint32_t channels, uint32_t frames) noexcept override;

  // Arms the next click; forgets the previous one.
  void scheduleClick(HostTime at);
  std::optional<ClickEvent> played() const;
  std::optional<ClickEvent> captured() const;
  bool late() const { return late_.load(); }

  size_t cycleCount() const { return cycleCount_.load(std::memory_order_acquire); }
  CycleStamp cycle(size_t index) const { return cycles_[index]; }
  CycleStamp latestCycle() const { return cycles_[cycleCount() - 1]; }

  static constexpr float kClickAmplitude = 0.8f;

 private:
  double rate_;
  std::vector<CycleStamp> cycles_;  // preallocated; stops recording when full
  std::atomic<size_t> cycleCount_{0};
  int64_t renderSample_ = 0;
  CycleStamp lastRender_;  // device thread
  bool rendered_ = false;
  std::atomic<HostTime> scheduled_{0};
  std::atomic<bool> late_{false};
  ClickEvent played_, captured_;
  std::atomic<bool> playedReady_{false}, capturedReady_{false};
};

// A server started by a test so that the test may kill it. Should the test
// die first, the server is sent SIGTERM and never outlives the run; Linux
// sends it when the thread that started the server ends, so a test starts
// its servers from its own thread.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
  ~ChildProcess();  // kills and reaps it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Sends the signal and reaps the process; true when it then exited with status 0.
  bool kill(int signal = SIGTERM);

 private:
  pid_t pid_ = -1;
};

// Starts `backend` (its server already up), calls `killServer` once cycles
// run, and expects the backend to report the loss exactly once.
void expectOneLossWhenTheServerDies(DeviceBackend& backend, const StreamConfig& config, double sampleRate,
                                    const std::function<void()>& killServer);

// A fresh private folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace audio::test
