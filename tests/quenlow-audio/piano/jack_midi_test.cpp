// MIDI input on the private JACK dummy server: a keyboard client of the
// test's own appears, is connected and reported, plays a note with the
// pedal down, and disappears again.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <string>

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

  KeyboardClient() {
    client_ = jack_client_open("arbelune-test-keys", JackNoStartServer, nullptr);
    if (!client_) return;
    port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &KeyboardClient::process, this);
    jack_activate(client_);
  }
  ~KeyboardClient() { close(); }
  void close() {
    if (client_) jack_client_close(client_);
    client_ = nullptr;
  }
  bool ready() const { return client_ && port_; }
  std::string portName() const { return jack_port_name(port_); }
  void play() { playing_ = true; }

 private:
  static int process(jack_nframes_t frames, void* self) {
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

bool listsSource(const RecordedEvent& e, const std::string& name) {
  for (const nm::Value& s : *nm::find(e.body, "sources")->getIf<nm::Array>()) {
    if (*s.find("name") == nm::Value(name) && *s.find("connected") == nm::Value(true)) return true;
  }
  return false;
}

TEST(JackMidi, AKeyboardClientIsConnectedReportedAndPlaysThePiano) {
  if (!audio::test::useTestJackServer()) GTEST_SKIP() << "ARBELUNE_TEST_JACK_SERVER is not set";
  auto host = std::make_shared<RecordingHost>();
  QuenlowAudioEnvironment env;
  env.backend = std::make_shared<ModuleRig::NoDevice>();
  auto module = QuenlowAudioModule::make(host, env);
  nm::ModuleDefinition definition = module->describe();
  definition.runCreate();
  const auto sourcesEvents = [&] { return host->take("onMidiSources"); };
  // The set-up has run: a keyboard that appears now is announced, not found
  // silently by the set-up.
  platform::mainQueue().sync([] {});

  KeyboardClient keys;
  ASSERT_TRUE(keys.ready());
  const std::string name = keys.portName();
  ASSERT_TRUE(audio::test::waitUntil([&] {
    const auto events = sourcesEvents();
    return !events.empty() && listsSource(events.back(), name);
  }));
  const nm::Value listed = nm::invokeSync(*definition.findFunction("getMidiSources"), {});
  ASSERT_EQ(listed.getIf<nm::Array>()->size(), 1u);
  EXPECT_EQ(*listed.getIf<nm::Array>()->front().find("name"), nm::Value(name));

  keys.play();
  ASSERT_TRUE(audio::test::waitUntil([&] { return host->take("onMidiNote").size() == 2; }));
  const auto notes = host->take("onMidiNote");
  EXPECT_EQ(notes[0].body, (nm::Object{{"note", 60.0}, {"velocity", 100.0}, {"on", true}}));
  EXPECT_EQ(notes[1].body, (nm::Object{{"note", 60.0}, {"velocity", 0.0}, {"on", false}}));
  module->stateQueue().sync([&] {
    EXPECT_TRUE(module->pianoHeld.empty());
    EXPECT_GE(module->midiIdleGen, 2);  // the activation and the note on
  });

  const size_t reportsBefore = sourcesEvents().size();
  keys.close();
  ASSERT_TRUE(audio::test::waitUntil([&] {
    const auto events = sourcesEvents();
    return events.size() > reportsBefore && !listsSource(events.back(), name);
  }));
  definition.runDestroy();
}

}  // namespace
}  // namespace zvtest
