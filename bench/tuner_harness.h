#pragma once
// The audio module's tuner driven the way the input tap drives it, without a
// device: buffers of channel 0 go to analyzeTuner on the caller's thread, the
// tuner's clock is the input's sample time, and "onTuner" events come back
// through a manual main queue.

#include <functional>
#include <memory>
#include <utility>

#include "audio/devices/null_backend.h"
#include "modules/framework/nm.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "platform/manual_queue.h"
#include "tests/framework/inline_host.h"

namespace zvbench {

class TunerHarness {
 public:
  // onEvent gets the input time (seconds at the end of the analysed buffer) and the event body.
  using EventSink = std::function<void(double seconds, const nm::Object& body)>;

  explicit TunerHarness(EventSink onEvent) : host_(std::make_shared<Host>(std::move(onEvent), seconds_)) {
    audio::NullBackend::Options device;
    device.mode = audio::NullBackend::Mode::Manual;
    device.inputChannels = 0;
    QuenlowAudioEnvironment env;
    env.stateQueue = state_;
    env.mainQueue = main_.get();
    env.backend = std::make_shared<audio::NullBackend>(device);
    env.session = &session_;
    // A real monotonic clock is far from zero, where the first analysis is never throttled.
    env.monotonicSeconds = [this] { return 1000 + seconds_; };
    module_ = QuenlowAudioModule::make(host_, env);
    definition_ = std::make_unique<nm::ModuleDefinition>(module_->describe());
    definition_->runCreate();
    nm::invokeSync(*definition_->findFunction("startTuner"), {});
    state_->runDue();
  }
  ~TunerHarness() { definition_->runDestroy(); state_->runDue(); }

  // One input buffer: analysed (or only slid in), then its events delivered.
  void feed(const audio::PCMBuffer& buffer) {
    seconds_ += buffer.frameLength() / buffer.format().sampleRate;
    module_->tuner().analyzeTuner(buffer);
    main_->runDue();
  }

 private:
  class Host : public nmtest::InlineHost {
   public:
    Host(EventSink sink, const double& seconds) : sink_(std::move(sink)), seconds_(seconds) {}
    void deliverEvent(const std::string&, const std::string& event, nm::Object body) override {
      if (event == "onTuner" && sink_) sink_(seconds_, body);
    }

   private:
    EventSink sink_;
    const double& seconds_;
  };

  double seconds_ = 0;  // input time fed so far
  std::shared_ptr<platform::ManualQueue> state_ = platform::ManualQueue::make("state");
  std::shared_ptr<platform::ManualQueue> main_ = platform::ManualQueue::make("main");
  audio::AudioSession session_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<QuenlowAudioModule> module_;
  std::unique_ptr<nm::ModuleDefinition> definition_;
};

}  // namespace zvbench
