// The MIDI service on the ALSA sequencer, over an in-process sequencer:
// which ports are sources and what they are called, subscriptions, events
// as UMP words, announcements as notifications, and a failing device.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/midi/midi_service.h"
#include "audio/midi/midi_stable_id.h"
#include "platform/manual_queue.h"
#include "tests/audio/midi/fake_sequencer.h"

namespace audio::midi::test {
namespace {

using alsa::Address;
using Link = FakeSeqKernel::Link;
// Tests the ALSA sequencer MIDI service on a FakeSeqKernel, through a rig that owns the kernel, a
// manual main queue and the service. The service's factory gives each handle it opens a
// FakeSequencer sharing that kernel. open() makes a client and one input port. Received UMP words
// pile up under a mutex from the receive thread, while notifications show up only when the main
// queue is run, so tests wait for words and pump the queue. The tests cover source listing, ids
// and names, subscriptions that follow a moved port, event translation, announcements, and device
// failure and disposal.
constexpr unsigned kDuplex =
    SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

struct SeqRig {
  SeqRig() {
    // The factory captures the kernel pointer by copy, so every handle the service opens shares
    // this one kernel.
    service = makeAlsaSeqService([k = kernel] { return std::make_unique<FakeSequencer>(k); }, *main);
  }
  ~SeqRig() {
    // Disposes only a client made by open(); a test that disposes the client itself sets `client`
    // back to 0 first.
    if (client != 0) service->disposeClient(client);
  }
  void open() {
    ASSERT_EQ(service->createClient("Arbelune", [this](int32_t m) { notes.push_back(m); }, client), 0);
    // The callback runs on the service's receive thread, hence the lock in received().
    ASSERT_EQ(service->createInputPort(client, "Arbelune-in", [this](const EventList& l) { received(l); }, port), 0);
  }
  // (id, name) of each source, in the service's order.
  std::vector<std::pair<int32_t, std::string>> sources() {
    std::vector<std::pair<int32_t, std::string>> out;
    const size_t n = service->numberOfSources();
    for (size_t i = 0; i < n; ++i) {
      const ObjectRef s = service->source(i);
      // A missing property shows up as 0 or "?", so a failed lookup appears as a mismatch in the
      // compared pairs.
      out.emplace_back(service->intProperty(s, Prop::UniqueID).value_or(0),
                       service->stringProperty(s, Prop::DisplayName).value_or("?"));
    }
    return out;
  }
  void received(const EventList& list) {
    std::lock_guard lock(wordsMutex);
    // Copies only the first wordCount words of each packet.
    for (const Packet& p : list) words.insert(words.end(), p.words.begin(), p.words.begin() + p.wordCount);
  }
  std::vector<uint32_t> waitForWords(size_t count) {
    // Polls up to 500 times at 2 ms, about one second. After that it returns whatever has arrived,
    // so a short list fails the comparison instead of hanging the test.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(wordsMutex);
        // exchange empties the buffer, so each call sees only the words that arrived since the
        // previous call.
        if (words.size() >= count) return std::exchange(words, {});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard lock(wordsMutex);
    return std::exchange(words, {});
  }
  // Runs what the receive thread posted, once it has posted `count` items.
  void pumpMain(size_t count) {
    // Waits at most about a second for `count` items, then runs whatever is due, even if fewer
    // arrived.
    for (int i = 0; i < 500 && main->pending() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    main->runDue();
  }

  std::shared_ptr<FakeSeqKernel> kernel = std::make_shared<FakeSeqKernel>();
  std::shared_ptr<platform::ManualQueue> main = platform::ManualQueue::make("main");
  std::shared_ptr<Service> service;
  ObjectRef client = 0, port = 0;
  std::vector<int32_t> notes;  // notifications
  std::mutex wordsMutex;
  std::vector<uint32_t> words;
};

TEST(AlsaSeqService, WithoutTheKernelsSequencerThereIsNoServer) {
  SeqRig r;
  r.kernel->present = false;
  ObjectRef client = 0;
  EXPECT_EQ(r.service->createClient("Arbelune", [](int32_t) {}, client), kNoServer);
  EXPECT_EQ(r.service->numberOfSources(), 0u);
}

TEST(AlsaSeqService, ReadableSubscribablePortsOfOtherClientsAreSources) {
  SeqRig r;
  r.kernel->addPort({0, 0}, "System", "Timer");
  r.kernel->addPort({0, 1}, "System", "Announce");
  r.kernel->addPort({14, 0}, "Midi Through", "Midi Through Port-0", kDuplex);
  r.kernel->addPort({20, 0}, "KeyLab 61", "KeyLab 61 MIDI 1");
  r.kernel->addPort({24, 0}, "KeyLab 61", "KeyLab 61 MIDI 1");  // a second keyboard of the same model
  r.kernel->addPort({129, 0}, "FLUID Synth", "Synth input port", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
  r.kernel->addPort({130, 0}, "Keys", "out");
  r.kernel->addPort({130, 1}, "Keys", "private", SND_SEQ_PORT_CAP_READ);  // not to be subscribed to
  r.kernel->addPort({131, 0}, "Hidden", "out", kDuplex | SND_SEQ_PORT_CAP_NO_EXPORT);
  r.kernel->addPort({132, 0}, "Unnamed", "");
  r.open();
  EXPECT_EQ(r.kernel->clientName, "Arbelune");
  const auto listed = r.sources();
  // The expected list leaves out client 0's ports, the write-only synth, Keys:private (readable
  // but not subscribable) and the NO_EXPORT port. The duplex Midi Through port is included. The
  // second KeyLab keeps its display name, but its id hashes the key with "#2". The names show the
  // port name alone when it begins with the client name, "client:port" otherwise, and the client
  // name when the port name is empty.
  EXPECT_EQ(listed, (std::vector<std::pair<int32_t, std::string>>{
                        {stableId("Midi Through:Midi Through Port-0"), "Midi Through Port-0"},
                        {stableId("KeyLab 61:KeyLab 61 MIDI 1"), "KeyLab 61 MIDI 1"},
                        {stableId("KeyLab 61:KeyLab 61 MIDI 1#2"), "KeyLab 61 MIDI 1"},
                        {stableId("Keys:out"), "Keys:out"},
                        {stableId("Unnamed:"), "Unnamed"},
                    }));

  // The entity and the device are the owning client; no owner is claimed.
  const ObjectRef keys = r.service->source(3);
  const ObjectRef entity = r.service->entityOf(keys);
  EXPECT_NE(entity, 0u);
  EXPECT_EQ(r.service->deviceOf(entity), entity);
  EXPECT_EQ(r.service->stringProperty(entity, Prop::DisplayName), "Keys");
  EXPECT_EQ(r.service->stringProperty(keys, Prop::DriverOwner), std::nullopt);

  // Subscriptions go to the port's address as last listed: a keyboard that
  // comes back as another client keeps its reference and is found there.
  EXPECT_EQ(r.service->connectSource(r.port, keys), 0);
  // Keys moves from 130:0 to 140:0. The count of 5 lists the ports again, and the same ObjectRef
  // is then found last, at index 4. The disconnect goes to 140:0, as the logged links show.
  r.kernel->removePort({130, 0});
  r.kernel->addPort({140, 0}, "Keys", "out");
  ASSERT_EQ(r.service->numberOfSources(), 5u);
  EXPECT_EQ(r.service->source(4), keys);
  EXPECT_EQ(r.service->disconnectSource(r.port, keys), 0);
  EXPECT_EQ(r.kernel->links, (std::vector<Link>{{true, {130, 0}}, {false, {140, 0}}}));
}

// Builds a zeroed event and lets snd_seq_ev_set_noteon fill in type, channel, note and velocity.
snd_seq_event_t noteOn(int channel, int note, int velocity) {
  snd_seq_event_t e{};
  snd_seq_ev_set_noteon(&e, channel, note, velocity);
  return e;
}

TEST(AlsaSeqService, EventsArriveAsUmpWords) {
  SeqRig r;
  r.open();
  const Address keys{130, 0};
  snd_seq_event_t e{};
  struct Row {
    const char* what;
    snd_seq_event_t event;
    std::vector<uint8_t> sysex;
    std::vector<uint32_t> words;
  };
  std::vector<Row> rows;
  // Expected words are UMP MIDI 1.0 channel voice messages, message type 2, group 0: 0x20903c64
  // carries status 0x90, note 0x3c = 60 and velocity 0x64 = 100.
  rows.push_back({"note on", noteOn(0, 60, 100), {}, {0x20903c64}});
  // A velocity of 0 stays a note on (status 0x93) and is not turned into a note off.
  rows.push_back({"note on velocity 0, channel 3", noteOn(3, 62, 0), {}, {0x20933e00}});
  snd_seq_ev_set_noteoff(&e, 0, 60, 64);
  rows.push_back({"note off", e, {}, {0x20803c40}});
  snd_seq_ev_set_controller(&e, 5, 64, 127);
  rows.push_back({"sustain", e, {}, {0x20b5407f}});
  snd_seq_ev_set_pgmchange(&e, 0, 5);
  rows.push_back({"program change", e, {}, {0x20c00500}});
  snd_seq_ev_set_pitchbend(&e, 0, 0);
  // ALSA's bend of 0 is the centre, sent as the 14-bit value 0x2000: LSB 0x00, then MSB 0x40.
  rows.push_back({"pitch bend centre", e, {}, {0x20e00040}});
  e = {};
  e.type = SND_SEQ_EVENT_CONTROL14;
  e.data.control = {0, {}, 7, 0x3fff};
  // The 14-bit value 0x3fff is split into MSB 0x7f on controller 7 and LSB 0x7f on controller 7 +
  // 32 = 0x27.
  rows.push_back({"14-bit controller: two control changes", e, {}, {0x20b0077f, 0x20b0277f}});
  e = {};
  e.type = SND_SEQ_EVENT_SYSEX;
  // The F0 and F7 bytes are dropped. The four data bytes go into one complete type-3 packet, with
  // a count of 4 and zero padding.
  rows.push_back({"SysEx", e, {0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7}, {0x30047e7f, 0x09010000}});
  e = {};
  e.type = SND_SEQ_EVENT_CLOCK;
  rows.push_back({"clock", e, {}, {0x10f80000}});
  e = {};
  e.type = SND_SEQ_EVENT_ECHO;
  // An echo event gives no words; only the marker arrives.
  rows.push_back({"not MIDI", e, {}, {}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    r.kernel->send(row.event, keys, row.sysex);
    // Waiting for one word more than the row expects, and checking that the last word is the
    // marker 0x20900101, proves that all of the row's words came before the marker.
    r.kernel->send(noteOn(0, 1, 1), keys);  // a marker, so that each row's words end
    auto words = r.waitForWords(row.words.size() + 1);
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back(), 0x20900101u);
    words.pop_back();
    EXPECT_EQ(words, row.words);
  }
}

TEST(AlsaSeqService, AnnouncementsOfSourcesBecomeNotifications) {
  SeqRig r;
  r.kernel->addPort({20, 0}, "KeyLab 61", "KeyLab 61 MIDI 1");
  r.open();
  // Listing before the announcements makes the KeyLab port a listed source, so its later exit is
  // reported.
  r.sources();
  struct Row {
    const char* what;
    std::function<void()> change;
    int type;
    Address port;
    std::vector<int32_t> notes;
  };
  // The rows run in order and share state: the Keys port started in the first row is the one that
  // changes and then exits later. Announcements about a write-only port, or about our own client,
  // produce no notification.
  const std::vector<Row> rows = {
      {"a source starts", [&] { r.kernel->addPort({130, 0}, "Keys", "out"); }, SND_SEQ_EVENT_PORT_START, {130, 0},
       {kObjectAdded, kSetupChanged}},
      {"a synth's input starts",
       [&] { r.kernel->addPort({131, 0}, "Synth", "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE); },
       SND_SEQ_EVENT_PORT_START, {131, 0}, {}},
      {"our own port", [] {}, SND_SEQ_EVENT_PORT_START, {FakeSeqKernel::kOurClient, 0}, {}},
      {"a source changes", [] {}, SND_SEQ_EVENT_PORT_CHANGE, {130, 0}, {kSetupChanged}},
      {"a listed source exits", [&] { r.kernel->removePort({20, 0}); }, SND_SEQ_EVENT_PORT_EXIT, {20, 0},
       {kObjectRemoved, kSetupChanged}},
      {"an announced source exits", [&] { r.kernel->removePort({130, 0}); }, SND_SEQ_EVENT_PORT_EXIT, {130, 0},
       {kObjectRemoved, kSetupChanged}},
      {"another port exits", [&] { r.kernel->removePort({131, 0}); }, SND_SEQ_EVENT_PORT_EXIT, {131, 0}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The fake's port list is changed before the announcement is queued, so it already matches by
    // the time the reader handles the announcement.
    row.change();
    r.kernel->announce(row.type, row.port);
    // For rows that expect nothing, the wait runs its full second before the queue is run.
    r.pumpMain(1);
    EXPECT_EQ(std::exchange(r.notes, {}), row.notes);
  }
}

TEST(AlsaSeqService, AFailingDeviceEndsTheClientAndDisposalStopsReading) {
  SeqRig r;
  r.open();
  // The next read returns -ENODEV.
  r.kernel->fail(-ENODEV);
  r.pumpMain(1);
  EXPECT_EQ(r.notes, std::vector<int32_t>{kServerGone});
  // The failed client's handle still counts as open until the rig's destructor disposes the
  // client.
  EXPECT_EQ(r.kernel->openHandles, 1);

  // Disposal joins the reader; what it posted before then does nothing.
  SeqRig s;
  s.open();
  s.kernel->addPort({130, 0}, "Keys", "out");
  s.kernel->announce(SND_SEQ_EVENT_PORT_START, {130, 0});
  // Waits until the reader has posted the port-start item, then disposes before the main queue
  // runs it.
  for (int i = 0; i < 500 && s.main->pending() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(s.service->disposeClient(s.client), 0);
  s.client = 0;
  // Disposal closed the only handle.
  EXPECT_EQ(s.kernel->openHandles, 0);
  s.main->runDue();
  // The item posted before disposal runs afterwards and produces no notification.
  EXPECT_TRUE(s.notes.empty());
}

}  // namespace
}  // namespace audio::midi::test
