#pragma once
// The audio engine: a graph of nodes rendered on a device backend's thread,
// or offline on the caller's thread in manual rendering mode. Graph calls and
// start/stop come from one control thread at a time (the owner's queue).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices/device_backend.h"
#include "audio/graph/audio_node.h"
#include "audio/graph/engine_context.h"
#include "audio/graph/input_node.h"
#include "audio/graph/mixer_node.h"
#include "audio/graph/render_plan.h"

namespace audio {

// Posted on the shared notification centre, with the engine as sender, when
// the device's configuration changed under a running engine; the engine has
// stopped by then (isRunning() answers false) and start() opens it afresh.
inline constexpr const char* kEngineConfigurationChangeNotification = "AudioEngineConfigurationChange";

class AudioEngine : private EngineContext, private DeviceCallback {
 public:
  static constexpr uint32_t kMaxFramesPerCycle = 4096;

  explicit AudioEngine(std::shared_ptr<DeviceBackend> backend = makeDefaultBackend());
  ~AudioEngine() override;
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  void attach(std::shared_ptr<AudioNode> node);
  void detach(AudioNode& node);
  // Connects src's output to the next free input of dst (or `bus`), replacing
  // src's previous output connection. Throws GraphError.
  void connect(AudioNode& src, AudioNode& dst, std::optional<AudioFormat> format);
  void connect(AudioNode& src, AudioNode& dst, uint32_t bus, std::optional<AudioFormat> format);
  void disconnectNodeOutput(AudioNode& node);
  // The format of src's output connection, when it has one.
  std::optional<AudioFormat> outputConnectionFormat(const AudioNode& src) const;

  MixerNode& mainMixerNode();  // stereo at the engine rate into the output node
  OutputNode& outputNode();    // its input format carries the device rate
  InputNode& inputNode();      // asking for it enables the device input

  void prepare();
  bool start(std::string* error = nullptr);
  void stop();
  // Stops every player and drops what they hold, keeping the graph.
  void reset();
  // False once the device is lost or changed its configuration, until the
  // next start().
  bool isRunning() const noexcept { return running() && !deviceFailed_.load(std::memory_order_acquire); }
  double sampleRate() const noexcept { return EngineContext::sampleRate(); }
  std::optional<AudioTime> lastRenderTime() const;
  const DeviceInfo& deviceInfo();

  // Offline rendering on the caller's thread; virtual host time = frames / rate.
  bool enableManualRenderingMode(AudioFormat format, uint32_t maxFrames, std::string* error = nullptr);
  bool isInManualRenderingMode() const noexcept { return manual_; }
  enum class RenderStatus { Success, Error };
  RenderStatus renderOffline(uint32_t frames, PCMBuffer& out);

  DeviceBackend& backend() noexcept { return *backend_; }

 private:
  struct Connection {
    AudioNode* source;
    AudioNode* destination;
    uint32_t bus;
    AudioFormat format;
  };

  void capture(HostTime hostTime, const float* const* in, uint32_t channels, uint32_t frames) noexcept override;
  void render(HostTime hostTime, float* const* out, uint32_t channels, uint32_t frames) noexcept override;
  void renderCycle(const RenderCycle& cycle, const AudioBus& out) noexcept;

  void deviceEvent(DeviceEvent event);
  void probeDevice();
  StreamConfig streamConfig() const;
  void reopenStreamWithInput();
  void adopt(AudioNode& node, bool attaching);
  bool isAttachedHere(const AudioNode& node) const;
  bool reaches(const AudioNode& from, const AudioNode& to) const;
  AudioFormat engineFormat() const;
  void rebuildPlan();
  void collectRetiredPlans();
  void resetNodes();

  std::shared_ptr<DeviceBackend> backend_;
  std::optional<DeviceInfo> device_;
  std::vector<std::shared_ptr<AudioNode>> nodes_;
  std::vector<Connection> connections_;
  std::shared_ptr<OutputNode> output_;
  std::shared_ptr<MixerNode> mainMixer_;
  std::shared_ptr<InputNode> input_;
  bool inputWanted_ = false;

  bool manual_ = false;
  AudioFormat manualFormat_;
  uint32_t maxFrames_ = kMaxFramesPerCycle;

  std::atomic<RenderPlan*> plan_{nullptr};
  std::unique_ptr<RenderPlan> ownedPlan_;
  std::vector<std::unique_ptr<RenderPlan>> retired_;
  uint64_t nextEpoch_ = 1;
  std::atomic<uint64_t> renderedEpoch_{0};
  std::atomic<bool> deviceActive_{false};
  std::atomic<bool> deviceFailed_{false};  // set on the backend's event thread

  int64_t framesRendered_ = 0;  // renderer thread while running
  // Renderer thread while running: the stream's last render, whose anchor
  // places captured frames on the engine's timeline; none before its first.
  std::optional<RenderCycle> captureAnchor_;
  std::vector<float> outputScratch_;
};

}  // namespace audio
