#pragma once
// The audio module on virtual time: its state queue and the main queue are
// manual queues, its device is a manually stepped null device whose output is
// collected, and its host records the events that reach JavaScript.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/devices/null_backend.h"
#include "modules/framework/nm.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "platform/manual_queue.h"
#include "tests/framework/inline_host.h"
#include "tests/platform/fake_secure_store.h"
#include "tests/platform/fake_user_defaults.h"
#include "tests/quenlow-audio/fake_desktop_host.h"
#include "tests/quenlow-audio/fake_midi_service.h"
#include "tests/quenlow-audio/fake_notify_center.h"
#include "tests/quenlow-audio/feature_access.h"

namespace zvtest {

using nmtest::InlineExecutor;

struct RecordedEvent {
  std::string name;
  nm::Object body;
  double at = 0;  // virtual seconds on the main queue when it arrived
};

// A single-sample spike in the output: where the click samples of the tests begin.
struct Impulse {
  int64_t frame;
  float value;
};

class RecordingHost : public nmtest::InlineHost {
 public:
  void deliverEvent(const std::string&, const std::string& event, nm::Object body) override {
    std::lock_guard lock(mutex);
    events.push_back({event, std::move(body), clock ? clock() : 0});
  }
  std::vector<RecordedEvent> take(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<RecordedEvent> out;
    for (auto& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  std::mutex mutex;
  std::vector<RecordedEvent> events;
  std::function<double()> clock;
};

// Records every session call; a failing session refuses all of them. Its
// notifications stay with it.
class RecordingSession : public audio::AudioSession {
 public:
  RecordingSession() : AudioSession(OwnNotifications{}) {}
  bool setPreferredIOBufferDuration(double s) override {
    ++calls;
    return !fail && AudioSession::setPreferredIOBufferDuration(s);
  }
  bool setCategory(audio::SessionCategory c, audio::SessionMode m, uint32_t o) override {
    ++calls;
    return !fail && AudioSession::setCategory(c, m, o);
  }
  bool setActive(bool a, uint32_t options = 0) override {
    ++calls;
    lastActiveOptions = options;
    return !fail && AudioSession::setActive(a, options);
  }
  bool setPreferredInput(std::optional<audio::PortDescription> port) override {
    ++calls;
    return !fail && AudioSession::setPreferredInput(std::move(port));
  }
  int calls = 0;
  bool fail = false;
  uint32_t lastActiveOptions = 0;
};

inline double number(const nm::Object& body, const std::string& key) {
  const nm::Value* v = nm::find(body, key);
  return v && v->isNumber() ? *v->getIf<double>() : -1e300;
}
inline bool flag(const nm::Object& body, const std::string& key) {
  const nm::Value* v = nm::find(body, key);
  return v && v->isBool() && *v->getIf<bool>();
}

// A diagnostic log of the rig's own in the test's temporary folder.
std::string uniqueLogPath();
// Its lines, without the date.
std::vector<std::string> logMessages(const std::string& path);

// What the rig's device hears, and whether the module may use it.
struct RigInput {
  uint32_t channels = 0;  // 0: no input
  std::string file;       // when readable: played in a loop, with its own channel count
  std::shared_ptr<RecordPermission> permission;  // default: always granted
  std::shared_ptr<FakeMidiService> midi = nullptr;  // default: a service with no sources
  uint32_t loopbackDelayFrames = 0;  // > 0: the input hears the output this much later
  std::shared_ptr<audio::AudioDevices> devices = nullptr;  // default: the device's fixed ones
  std::shared_ptr<FakeUserDefaults> defaults = nullptr;    // default: empty
  std::shared_ptr<FakeDesktopHost> desktop = nullptr;      // default: no host windows
};

struct ModuleRig {
  // rate 0: a device that is not there.
  // keepOutput: keep every output sample of both channels, not just the impulses.
  // videoPlayers: what "videoAttach" makes its players with.
  explicit ModuleRig(double rate = 48000, bool keepOutput = false, const RigInput& input = {},
                     VideoPlayerFactory videoPlayers = {}) {
    if (rate > 0) {
      audio::NullBackend::Options o;
      o.mode = audio::NullBackend::Mode::Manual;
      o.sampleRate = rate;
      o.inputChannels = input.channels;
      o.inputFile = input.file;
      o.loopbackDelayFrames = input.loopbackDelayFrames;
      device = std::make_shared<audio::NullBackend>(o);
      device->setOutputSink([this, keepOutput](const float* const* ch, uint32_t, uint32_t frames) {
        if (keepOutput) {
          output.insert(output.end(), ch[0], ch[0] + frames);
          outputRight.insert(outputRight.end(), ch[1], ch[1] + frames);
        }
        for (uint32_t i = 0; i < frames; ++i) {
          if (ch[0][i] != 0.0f && previous == 0.0f) impulses.push_back({rendered + i, ch[0][i]});
          previous = ch[0][i];
        }
        rendered += frames;
      });
    }
    QuenlowAudioEnvironment env;
    env.stateQueue = state;
    env.mainQueue = main.get();
    env.backend = device ? std::static_pointer_cast<audio::DeviceBackend>(device) : std::make_shared<NoDevice>();
    env.session = &session;
    env.noiseSeed = 1234;
    env.videoPlayerFactory = std::move(videoPlayers);
    env.recordPermission = input.permission;
    env.midiService = input.midi ? input.midi : std::make_shared<FakeMidiService>();
    env.devices = input.devices;
    if (input.defaults) defaults = input.defaults;
    desktop = input.desktop;
    env.notifyCenter = notify;
    env.userDefaults = defaults;
    env.wallClockSeconds = [this] { return wallClock; };
    env.debugLog = debugLog;
    env.desktop = desktop;
    env.secureStore = secure;
    host->clock = [main = main.get()] { return std::chrono::duration<double>(main->now()).count(); };
    module = QuenlowAudioModule::make(host, env);
    definition = std::make_unique<nm::ModuleDefinition>(module->describe());
    definition->runCreate();
  }

  nm::Value call(const std::string& name, nm::Array args = {}) {
    return nm::invokeSync(*definition->findFunction(name), args);
  }
  void runState() { state->runDue(); }

  // Renders `ms` of audio while the state queue's clock moves on alongside.
  void play(double ms, uint32_t block = 256) {
    const double rate = device->probe().sampleRate;
    const auto frames = static_cast<int64_t>(ms * rate / 1000);
    for (int64_t done = 0; done < frames;) {
      const auto n = static_cast<uint32_t>(std::min<int64_t>(block, frames - done));
      device->step(n);
      done += n;
      const auto span = std::chrono::nanoseconds(static_cast<int64_t>(n / rate * 1e9));
      state->advance(span);
      main->advance(span);
    }
  }

  struct NoDevice : audio::DeviceBackend {
    std::string name() const override { return "none"; }
    audio::DeviceInfo probe() override { return {}; }
    bool start(const audio::StreamConfig&, audio::DeviceCallback&, std::string*) override { return false; }
    void stop() override {}
  };

  std::shared_ptr<platform::ManualQueue> state = platform::ManualQueue::make("state");
  std::shared_ptr<platform::ManualQueue> main = platform::ManualQueue::make("main");
  std::shared_ptr<audio::NullBackend> device;
  RecordingSession session;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<QuenlowAudioModule> module;
  std::unique_ptr<nm::ModuleDefinition> definition;
  std::shared_ptr<FakeNotifyCenter> notify = std::make_shared<FakeNotifyCenter>();
  std::shared_ptr<FakeUserDefaults> defaults = std::make_shared<FakeUserDefaults>();
  std::shared_ptr<FakeDesktopHost> desktop;
  std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
  double wallClock = 1734246000.5;  // seconds since 1970 as the module reads them
  const std::string debugLog = uniqueLogPath();
  std::vector<float> output;       // the left channel
  std::vector<float> outputRight;
  std::vector<Impulse> impulses;
  int64_t rendered = 0;
  float previous = 0;
};

// The answer of an asynchronous function that does its work on the global
// queue, waited for up to a minute (a failed wait fails the test).
nm::Value callWorker(ModuleRig& rig, const std::string& name, nm::Array args);

// "loadPlayerTrack"'s answer: the track's duration, 0 when it does not load.
double loadPlayerTrack(ModuleRig& rig, int64_t slot, const std::string& path);

// ModuleRig::play in blocks of 256 frames with the track prefetcher topped
// up before each, so a device stepped far faster than real time never
// outruns the disk.
void playStreamed(ModuleRig& rig, double ms, const std::function<void()>& afterBlock = {});

// A click sample that is one spike at its first frame, so each tick shows as one impulse.
std::string writeImpulseWav(double rate);
// A mono 48 kHz sample of `lead` silent frames, one spike of `value`, then `tail` silent frames.
std::string writeSpikeWav(const std::string& name, int lead, float value, int tail = 100);

}  // namespace zvtest
