// MIDI input: byte messages as UMP words, the word-by-word decoder, the
// source list and selection, set-up failures, and the module's piano work
// and idle stops on virtual time.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "audio/midi/midi_ump.h"
#include "modules/quenlow-audio/piano/midi_input_manager.h"
#include "platform/manual_queue.h"
#include "platform/system_log.h"
#include "tests/quenlow-audio/fake_midi_service.h"
#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

using namespace std::chrono_literals;
using Link = FakeMidiService::Link;
using Note = std::tuple<int64_t, int64_t, bool>;
constexpr const char* kRtp = "com.apple.AppleMIDIRTPDriver";

std::vector<uint32_t> ump(std::vector<uint8_t> bytes) {
  std::vector<uint32_t> out;
  audio::midi::toUmp(bytes.data(), bytes.size(), [&](const uint32_t* w, uint32_t n) { out.insert(out.end(), w, w + n); });
  return out;
}

TEST(MidiUmp, ByteMessagesBecomeGroupZeroWords) {
  EXPECT_EQ(ump({0x90, 0x3c, 0x40}), std::vector<uint32_t>{0x20903c40});
  EXPECT_EQ(ump({0x93, 0x3e, 0x00}), std::vector<uint32_t>{0x20933e00});
  EXPECT_EQ(ump({0xb5, 0x40, 0x3f}), std::vector<uint32_t>{0x20b5403f});
  EXPECT_EQ(ump({0xe0, 0x00, 0x40}), std::vector<uint32_t>{0x20e00040});
  EXPECT_EQ(ump({0xc0, 0x05}), std::vector<uint32_t>{0x20c00500});
  EXPECT_EQ(ump({0xf8}), std::vector<uint32_t>{0x10f80000});
  EXPECT_TRUE(ump({0x7f, 0x10}).empty());
  EXPECT_TRUE(ump({0xf7}).empty());
  EXPECT_EQ(ump({0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7}), (std::vector<uint32_t>{0x30047e7f, 0x09010000}));
  // 13 data bytes: start, continue and end messages of 6, 6 and 1 bytes.
  const auto longSysEx = ump({0xf0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xf7});
  ASSERT_EQ(longSysEx.size(), 6u);
  EXPECT_EQ(longSysEx[0] >> 16, 0x3016u);
  EXPECT_EQ(longSysEx[2] >> 16, 0x3026u);
  EXPECT_EQ(longSysEx[4], 0x30310d00u);
}

// The manager on a main queue the test steps, recording its callbacks.
struct ManagerRig {
  explicit ManagerRig(std::shared_ptr<FakeMidiService> s = std::make_shared<FakeMidiService>()) : service(s) {
    manager = std::make_shared<MidiInputManager>(service, *main);
    manager->onNote = [this](int64_t n, int64_t v, bool on) { notes.emplace_back(n, v, on); };
    manager->onSustain = [this](bool on) { sustain.push_back(on); };
    // As the module does: each report reads the list on the main queue.
    manager->onSourcesChanged = [this] {
      ++changes;
      manager->sourcesDicts();
    };
  }
  void start() {
    manager->start();
    main->runDue();
  }
  void select(const std::string& id) {
    manager->setSource(id);
    main->runDue();
  }
  // The list as a thread other than the main queue reads it.
  std::vector<std::tuple<std::string, std::string, bool>> list() {
    std::vector<std::tuple<std::string, std::string, bool>> out;
    for (const nm::Value& v : manager->sourcesDicts()) {
      out.emplace_back(*v.find("id")->getIf<std::string>(), *v.find("name")->getIf<std::string>(),
                       *v.find("connected")->getIf<bool>());
    }
    return out;
  }

  std::shared_ptr<platform::ManualQueue> main = platform::ManualQueue::make("main");
  std::shared_ptr<FakeMidiService> service;
  std::shared_ptr<MidiInputManager> manager;
  std::vector<Note> notes;
  std::vector<bool> sustain;
  int changes = 0;
};

TEST(MidiDecoder, WordsBecomeNotesAndSustain) {
  struct Row {
    const char* what;
    std::vector<uint32_t> words;
    std::vector<Note> notes;
    std::vector<bool> sustain;
  };
  const std::vector<Row> rows = {
      {"note on", {0x20903c40}, {{60, 64, true}}, {}},
      {"note on velocity 0 is an off", {0x20933e00}, {{62, 0, false}}, {}},
      {"note off", {0x20803c10}, {{60, 16, false}}, {}},
      {"sustain 63 is off", {0x20b0403f}, {}, {false}},
      {"sustain 64 is on", {0x20b04040}, {}, {true}},
      {"sustain 127 is on", {0x20b0407f}, {}, {true}},
      {"other controller", {0x20b00740}, {}, {}},
      {"program change", {0x20c00500}, {}, {}},
      {"pitch bend", {0x20e00040}, {}, {}},
      {"channel 5", {0x20953c40}, {{60, 64, true}}, {}},
      {"group 3", {0x23903c40}, {{60, 64, true}}, {}},
      {"type 4 skips two words", {0x40903c00, 0x20904010, 0x20903c40}, {{60, 64, true}}, {}},
      {"type 5 skips four words", {0x50000000, 0x20904010, 0x20904010, 0x20904010, 0x20903c40}, {{60, 64, true}}, {}},
      {"type 3 skips two words", {0x30160102, 0x20904010, 0x20903c40}, {{60, 64, true}}, {}},
      {"system real-time", {0x10f80000, 0x20903c40}, {{60, 64, true}}, {}},
  };
  for (const Row& row : rows) {
    ManagerRig r;
    r.start();
    r.service->send(row.words);
    EXPECT_EQ(r.notes, row.notes) << row.what;
    EXPECT_EQ(r.sustain, row.sustain) << row.what;
  }
  // A packet that claims 70 words is read up to its 64th.
  ManagerRig r;
  r.start();
  std::vector<uint32_t> words(64, 0);
  words[63] = 0x20903c40;
  r.service->send(words, 70);
  EXPECT_EQ(r.notes, (std::vector<Note>{{60, 64, true}}));
}

TEST(MidiSources, ListAndSelectionLeaveNetworkSessionsOut) {
  auto service = std::make_shared<FakeMidiService>();
  using On = FakeMidiService::OwnerOn;
  const auto keys = service->add(-123, "Keys");
  const auto unnamed = service->add(std::nullopt, "");
  service->add(7, "Pads", On::Endpoint, kRtp);
  service->add(8, "Entity", On::Entity, kRtp);
  service->add(9, "Device", On::Device, kRtp);
  service->add(10, "Network Session 1");
  const auto other = service->add(11, "Elsewhere", On::Endpoint, "com.example.other");
  ManagerRig r(service);
  r.start();
  EXPECT_EQ(service->clientName, "Arbelune");
  EXPECT_EQ(service->portName, "Arbelune-in");
  EXPECT_EQ(service->links, (std::vector<Link>{{true, keys}, {true, unnamed}, {true, other}}));
  EXPECT_EQ(r.list(), (decltype(r.list()){
                          {"-123", "Keys", true}, {"0", "MIDI device", true}, {"11", "Elsewhere", true}}));
  EXPECT_EQ(r.changes, 0);  // set-up connects without a report

  service->links.clear();
  r.select("7");  // a network session, even when chosen, stays unconnected
  EXPECT_EQ(service->links, (std::vector<Link>{{false, keys}, {false, unnamed}, {false, other}}));
  EXPECT_EQ(r.list(), (decltype(r.list()){
                          {"-123", "Keys", false}, {"0", "MIDI device", false}, {"11", "Elsewhere", false}}));
  service->links.clear();
  r.select("nope");
  EXPECT_TRUE(service->links.empty());
  r.select("");
  EXPECT_EQ(service->links, (std::vector<Link>{{true, keys}, {true, unnamed}, {true, other}}));
  service->links.clear();
  r.select("-123");  // only what changes is touched
  EXPECT_EQ(service->links, (std::vector<Link>{{false, unnamed}, {false, other}}));
  EXPECT_EQ(r.changes, 4);
}

TEST(MidiStart, FailuresAreLoggedAndStartRunsOncePerStop) {
  std::vector<std::string> logged;
  platform::setSystemLogSink([&](std::string_view m) { logged.emplace_back(m); });
  auto service = std::make_shared<FakeMidiService>();
  service->add(1, "Keys");
  service->clientStatus = 17;
  ManagerRig r(service);
  r.start();
  r.start();
  EXPECT_EQ(service->clientsCreated, 1);
  EXPECT_EQ(logged, std::vector<std::string>{"[QuenlowAudio] MIDI client create failed: 17"});
  EXPECT_TRUE(r.list().empty());
  // A selection rebuilds the list on the main queue: every source unconnected.
  r.select("");
  EXPECT_EQ(r.list(), (decltype(r.list()){{"1", "Keys", false}}));

  r.manager->stop();
  service->clientStatus = 0;
  service->portStatus = -5;
  r.start();
  EXPECT_EQ(service->clientsCreated, 2);
  EXPECT_EQ(logged.back(), "[QuenlowAudio] MIDI port create failed: -5");
  r.manager->stop();
  r.main->runDue();
  EXPECT_EQ(service->disposed, 1);
  platform::setSystemLogSink(nullptr);
}

TEST(MidiStart, WithoutAServerItSaysSoOnceAndKeepsLooking) {
  std::vector<std::string> logged;
  platform::setSystemLogSink([&](std::string_view m) { logged.emplace_back(m); });
  auto service = std::make_shared<FakeMidiService>();
  service->clientStatus = audio::midi::kNoServer;
  ManagerRig r(service);
  r.start();
  r.main->advance(5s);
  EXPECT_EQ(service->clientsCreated, 3);  // at start, then every 2 s
  const std::vector<std::string> absence{
      "[QuenlowAudio] MIDI client create failed: " + std::to_string(audio::midi::kNoServer),
      "[QuenlowAudio] MIDI input needs a JACK server or the ALSA sequencer; neither is available"};
  EXPECT_EQ(logged, absence);
  EXPECT_EQ(r.changes, 0);

  // A server that appears is used, and its sources reported.
  const auto keys = service->add(5, "Keys");
  service->clientStatus = 0;
  r.main->advance(1s);
  EXPECT_EQ(service->links, (std::vector<Link>{{true, keys}}));
  EXPECT_EQ(r.list(), (decltype(r.list()){{"5", "Keys", true}}));
  EXPECT_EQ(r.changes, 1);
  r.main->advance(10s);
  EXPECT_EQ(service->clientsCreated, 4);

  // Stopped, it stops looking.
  r.manager->stop();
  service->clientStatus = audio::midi::kNoServer;
  r.main->runDue();
  r.start();
  r.manager->stop();
  r.main->advance(10s);
  EXPECT_EQ(service->clientsCreated, 5);
  EXPECT_EQ(logged.size(), 2 * absence.size());  // a new absence is told again
  platform::setSystemLogSink(nullptr);
}

TEST(MidiStart, AServerThatGoesAndComesBackGetsTheChosenSourceAgain) {
  std::vector<std::string> logged;
  platform::setSystemLogSink([&](std::string_view m) { logged.emplace_back(m); });
  auto service = std::make_shared<FakeMidiService>();
  service->add(5, "Keys");
  service->add(6, "Pads");
  ManagerRig r(service);
  r.start();
  r.select("6");
  const int changesBefore = r.changes;

  // The server goes, and its sources with it.
  service->sources.clear();
  service->clientStatus = audio::midi::kNoServer;
  service->notify(*r.main, audio::midi::kServerGone);
  r.main->runDue();
  EXPECT_EQ(service->disposed, 1);
  EXPECT_TRUE(r.list().empty());
  EXPECT_EQ(r.changes, changesBefore + 1);
  EXPECT_EQ(logged.size(), 2u);  // the absence, told once

  // It comes back with the same sources under new references: the chosen
  // one, found by its id, is connected again.
  service->links.clear();
  service->add(5, "Keys");
  const auto pads = service->add(6, "Pads");
  service->clientStatus = 0;
  r.main->advance(2s);
  EXPECT_EQ(service->links, (std::vector<Link>{{true, pads}}));
  EXPECT_EQ(r.list(), (decltype(r.list()){{"5", "Keys", false}, {"6", "Pads", true}}));
  EXPECT_EQ(r.changes, changesBefore + 2);

  // A server gone with another one at hand moves there at once.
  service->links.clear();
  service->notify(*r.main, audio::midi::kServerGone);
  r.main->runDue();
  EXPECT_EQ(service->disposed, 2);
  EXPECT_EQ(service->clientsCreated, 4);
  EXPECT_EQ(service->links, (std::vector<Link>{{true, pads}}));
  EXPECT_EQ(r.changes, changesBefore + 3);
  EXPECT_EQ(logged.size(), 2u);  // the absence, told once
  platform::setSystemLogSink(nullptr);
}

// The module with a fake MIDI service; its main queue has run the set-up.
struct MidiRig {
  MidiRig() : rig(48000, false, input(service)) { rig.main->runDue(); }
  static RigInput input(std::shared_ptr<FakeMidiService> midi) {
    RigInput in;
    in.midi = std::move(midi);
    return in;
  }
  void send(std::vector<uint32_t> words) {
    service->send(std::move(words));
    rig.runState();
    rig.main->runDue();
  }
  void wait(platform::Duration d) { rig.state->advance(d); }
  FeatureTestAccess::PianoState m() { return state(rig.module->piano()); }

  std::shared_ptr<FakeMidiService> service = std::make_shared<FakeMidiService>();
  ModuleRig rig;
};

TEST(MidiModule, NotesPlayThePianoAndSilenceStopsIt) {
  MidiRig r;
  r.send({0x20903c40, 0x20903e50});
  r.send({0x20803c00});
  EXPECT_EQ(r.m().pianoHeld, std::set<uint8_t>{62});
  EXPECT_TRUE(r.m().pianoActive);
  EXPECT_TRUE(r.rig.module->core().engine().isRunning());
  r.wait(6s);  // a key is still held: no idle check was scheduled
  EXPECT_TRUE(r.m().pianoActive);

  r.send({0x20b0407f, 0x20903e00});  // pedal down, then the last key up (velocity 0)
  r.wait(4s);
  r.send({0x20904040, 0x20804000});  // a note within 5 s restarts the wait
  r.wait(4900ms);
  EXPECT_TRUE(r.m().pianoActive);
  r.wait(200ms);  // the pedal does not keep the piano
  EXPECT_FALSE(r.m().pianoActive);
  EXPECT_FALSE(r.rig.module->core().engine().isRunning());

  const auto events = r.rig.host->take("onMidiNote");
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[3].body, (nm::Object{{"note", 62.0}, {"velocity", 0.0}, {"on", false}}));
}

TEST(MidiModule, APluggedInSourceWakesThePianoForTenSeconds) {
  MidiRig r;
  EXPECT_TRUE(r.rig.host->take("onMidiSources").empty());
  EXPECT_EQ(r.rig.call("getMidiSources"), nm::Value(nm::Array{}));
  r.service->add(5, "Keys");
  r.service->notify(*r.rig.main, audio::midi::kObjectAdded);
  r.service->notify(*r.rig.main, audio::midi::kSetupChanged);
  r.rig.main->runDue();
  r.rig.main->runDue();
  r.rig.runState();
  const auto reports = r.rig.host->take("onMidiSources");
  ASSERT_EQ(reports.size(), 2u);  // "added", then "setup changed"
  const nm::Object listed{{"id", "5"}, {"name", "Keys"}, {"connected", true}};
  EXPECT_EQ(reports[0].body, (nm::Object{{"sources", nm::Array{listed}}}));
  EXPECT_EQ(r.rig.call("getMidiSources"), nm::Value(nm::Array{listed}));
  EXPECT_TRUE(r.m().pianoActive);
  EXPECT_TRUE(r.rig.module->core().engine().isRunning());
  r.wait(9900ms);
  EXPECT_TRUE(r.m().pianoActive);
  r.wait(200ms);
  EXPECT_FALSE(r.m().pianoActive);
  EXPECT_FALSE(r.rig.module->core().engine().isRunning());
}

TEST(MidiModule, SustainTouchesNeitherActivityNorIdleChecks) {
  MidiRig r;
  r.send({0x20b04040});
  EXPECT_FALSE(r.m().pianoActive);
  EXPECT_EQ(state(r.rig.module->midiInput()).midiIdleGen, 0);
  EXPECT_TRUE(r.rig.host->take("onMidiNote").empty());
}

TEST(MidiModule, WithoutAManagerSourcesAreEmptyAndDestructionStopsInput) {
  QuenlowAudioEnvironment env;
  env.backend = std::make_shared<ModuleRig::NoDevice>();
  auto bare = QuenlowAudioModule::make({}, env);
  nm::ModuleDefinition d = bare->describe();
  EXPECT_EQ(nm::invokeSync(*d.findFunction("getMidiSources"), {}), nm::Value(nm::Array{}));
  nm::invokeSync(*d.findFunction("setMidiSource"), {"1"});  // nothing to select on

  MidiRig r;
  r.rig.definition->runDestroy();
  EXPECT_EQ(r.service->disposed, 0);  // posted to the main queue
  r.rig.main->runDue();
  EXPECT_EQ(r.service->disposed, 1);
  EXPECT_NE(state(r.rig.module->midiInput()).midi, nullptr);
  r.rig.runState();  // the engine's stop, which holds the module until it runs
  EXPECT_FALSE(r.rig.module->core().engine().isRunning());
}

}  // namespace
}  // namespace zvtest
