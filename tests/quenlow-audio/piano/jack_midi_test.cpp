// MIDI input on the private JACK dummy server: a keyboard client of the
// test's own appears, is connected and reported, plays a note with the
// pedal down, and disappears again.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/jack_clients.h"
#include "tests/audio/devices/jack_test_server.h"
#include "tests/audio/devices/test_backend_support.h"
#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

// A JACK client with one MIDI output port that, once told to, writes one
// message per cycle. A new connection takes effect a cycle or two after the
// server has made it, so it waits a few connected cycles first.
class KeyboardClient {
 public:
  static constexpr std::array<std::array<uint8_t, 3>, 3> kMessages = {{{0x90, 0x3c, 0x64}, {0xb0, 0x40, 0x7f}, {0x85, 0x3c, 0x00}}};

  explicit KeyboardClient(const char* name = "arbelune-test-keys") {
    // Through the process's JACK clients, as every client here must be, so
    // that the module's own may be opened again once the server is back.
    client_ = audio::jack::openClient(name, JackNoStartServer, nullptr);
    if (!client_) return;
    port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &KeyboardClient::process, this);
    jack_on_info_shutdown(client_, [](jack_status_t, const char*, void*) { audio::jack::clientLost(); }, nullptr);
    jack_activate(client_);
  }
  ~KeyboardClient() { close(); }
  void close() {
    audio::jack::closeClient(client_);
    client_ = nullptr;
  }
  bool ready() const { return client_ && port_; }
  std::string portName() const { return jack_port_name(port_); }
  void play() { playing_ = true; }

 private:
  static int process(jack_nframes_t frames, void* self) {
    const audio::jack::ProcessScope scope;
    auto* k = static_cast<KeyboardClient*>(self);
    void* buffer = jack_port_get_buffer(k->port_, frames);
    jack_midi_clear_buffer(buffer);
    const bool settled = jack_port_connected(k->port_) > 0 && ++k->connectedCycles_ > kSettleCycles;
    if (k->playing_ && settled && k->sent_ < kMessages.size()) {
      jack_midi_event_write(buffer, 0, kMessages[k->sent_].data(), kMessages[k->sent_].size());
      ++k->sent_;
    }
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::atomic<bool> playing_{false};
  size_t sent_ = 0;
  int connectedCycles_ = 0;
  static constexpr int kSettleCycles = 4;
};

bool listsSource(const RecordedEvent& e, const std::string& name, bool connected = true) {
  for (const nm::Value& s : *nm::find(e.body, "sources")->getIf<nm::Array>()) {
    if (*s.find("name") == nm::Value(name) && *s.find("connected") == nm::Value(connected)) return true;
  }
  return false;
}

// The module with its default MIDI service and no audio device, created;
// its MIDI set-up has run.
struct MidiModule {
  MidiModule() {
    definition.runCreate();
    platform::mainQueue().sync([] {});
  }
  nm::Value call(const char* name, std::vector<nm::Value> args = {}) {
    return nm::invokeSync(*definition.findFunction(name), std::move(args));
  }
  static std::shared_ptr<QuenlowAudioModule> make(std::shared_ptr<RecordingHost> host) {
    QuenlowAudioEnvironment env;
    env.backend = std::make_shared<ModuleRig::NoDevice>();
    return QuenlowAudioModule::make(std::move(host), env);
  }
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<QuenlowAudioModule> module = make(host);
  nm::ModuleDefinition definition = module->describe();
};

TEST(JackMidi, AKeyboardClientIsConnectedReportedAndPlaysThePiano) {
  if (!audio::test::useTestJackServer()) GTEST_SKIP() << "ARBELUNE_TEST_JACK_SERVER is not set";
  MidiModule m;
  auto& host = m.host;
  auto& module = m.module;
  const auto sourcesEvents = [&] { return host->take("onMidiSources"); };
  // A keyboard that appears now is announced, not found silently by the set-up.

  KeyboardClient keys;
  ASSERT_TRUE(keys.ready());
  const std::string name = keys.portName();
  ASSERT_TRUE(audio::test::waitUntil([&] {
    const auto events = sourcesEvents();
    return !events.empty() && listsSource(events.back(), name);
  }));
  const nm::Value listed = m.call("getMidiSources");
  ASSERT_EQ(listed.getIf<nm::Array>()->size(), 1u);
  EXPECT_EQ(*listed.getIf<nm::Array>()->front().find("name"), nm::Value(name));

  keys.play();
  ASSERT_TRUE(audio::test::waitUntil([&] { return host->take("onMidiNote").size() == 2; }));
  const auto notes = host->take("onMidiNote");
  EXPECT_EQ(notes[0].body, (nm::Object{{"note", 60.0}, {"velocity", 100.0}, {"on", true}}));
  EXPECT_EQ(notes[1].body, (nm::Object{{"note", 60.0}, {"velocity", 0.0}, {"on", false}}));
  module->stateQueue().sync([&] {
    EXPECT_TRUE(state(module->piano()).pianoHeld.empty());
    EXPECT_GE(state(module->midiInput()).midiIdleGen, 2);  // the activation and the note on
  });

  const size_t reportsBefore = sourcesEvents().size();
  keys.close();
  ASSERT_TRUE(audio::test::waitUntil([&] {
    const auto events = sourcesEvents();
    return events.size() > reportsBefore && !listsSource(events.back(), name);
  }));
  m.definition.runDestroy();
}

size_t sourceCount(const RecordedEvent& e) { return nm::find(e.body, "sources")->getIf<nm::Array>()->size(); }

// The last "onMidiSources" report, once one satisfies `wanted`.
bool reportedSources(RecordingHost& host, const std::function<bool(const RecordedEvent&)>& wanted,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return audio::test::waitUntil(
      [&] {
        const auto events = host.take("onMidiSources");
        return !events.empty() && wanted(events.back());
      },
      timeout);
}

TEST(JackMidi, AServerThatGoesAndComesBackGetsTheChosenKeyboardAgain) {
  if (!audio::test::useTestJackServer()) GTEST_SKIP() << "ARBELUNE_TEST_JACK_SERVER is not set";
  audio::test::JackTestServer server("zvmidi");
  setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  ASSERT_TRUE(server.start());
  MidiModule m;
  auto& host = m.host;

  auto keys = std::make_unique<KeyboardClient>("arbelune-test-keys");
  auto pads = std::make_unique<KeyboardClient>("arbelune-test-pads");
  ASSERT_TRUE(keys->ready() && pads->ready());
  const std::string keysName = keys->portName(), padsName = pads->portName();
  ASSERT_TRUE(reportedSources(*host, [&](const RecordedEvent& e) {
    return listsSource(e, keysName) && listsSource(e, padsName);
  }));
  std::string keysId;
  const nm::Value listed = m.call("getMidiSources");
  for (const nm::Value& s : *listed.getIf<nm::Array>()) {
    if (*s.find("name") == nm::Value(keysName)) keysId = *s.find("id")->getIf<std::string>();
  }
  m.call("setMidiSource", {keysId});
  ASSERT_TRUE(reportedSources(*host, [&](const RecordedEvent& e) {
    return listsSource(e, keysName) && listsSource(e, padsName, false);
  }));

  // The server goes with both keyboards: the list empties.
  server.kill();
  ASSERT_TRUE(reportedSources(*host, [](const RecordedEvent& e) { return sourceCount(e) == 0; }));
  EXPECT_EQ(m.call("getMidiSources"), nm::Value(nm::Array{}));
  keys.reset();
  pads.reset();

  // It comes back, and so do they: the chosen one is connected again and plays.
  ASSERT_TRUE(server.start());
  keys = std::make_unique<KeyboardClient>("arbelune-test-keys");
  pads = std::make_unique<KeyboardClient>("arbelune-test-pads");
  ASSERT_TRUE(keys->ready() && pads->ready());
  ASSERT_TRUE(reportedSources(
      *host, [&](const RecordedEvent& e) { return listsSource(e, keysName) && listsSource(e, padsName, false); },
      std::chrono::seconds(10)));
  host->take("onMidiNote");
  keys->play();
  ASSERT_TRUE(audio::test::waitUntil([&] { return host->take("onMidiNote").size() == 2; }));
  m.definition.runDestroy();
  platform::mainQueue().sync([] {});
}

}  // namespace
}  // namespace zvtest
