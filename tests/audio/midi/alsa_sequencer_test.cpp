// The MIDI service on the kernel's sequencer. Where /dev/snd/seq is absent,
// it answers that there is no server (and alsa-lib stays quiet); where it
// exists, a keyboard client of the test's own is listed, connected, plays a
// note and is announced gone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "audio/midi/alsa_sequencer.h"
#include "audio/midi/midi_service.h"
#include "platform/manual_queue.h"

namespace audio::midi::test {
namespace {

// Tests the ALSA sequencer service against the kernel's real sequencer; each test skips depending
// on whether /dev/snd/seq exists. Without the device, creating a client must answer kNoServer and
// write nothing to stderr. With it, the test opens a KeyboardClient with an output port and pumps
// the main queue until the added and setup-changed notifications arrive. It then finds that port
// by display name, connects to it, sends a note on and checks the first UMP word. Finally it
// closes the keyboard and waits for the removal notifications.
bool haveSequencer() { return access("/dev/snd/seq", F_OK) == 0; }

// Steps the main queue until done() or 5 s.
bool pumpUntil(platform::ManualQueue& main, const std::function<bool()>& done) {
  // 1000 rounds of 5 ms make the 5 s limit. The queue is run before each check, so work posted by
  // the receive thread counts at once.
  for (int i = 0; i < 1000; ++i) {
    main.runDue();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(AlsaSequencer, WithoutTheDeviceThereIsNoServer) {
  if (haveSequencer()) GTEST_SKIP() << "/dev/snd/seq exists";
  auto main = platform::ManualQueue::make("main");
  auto service = makeAlsaSeqService(*main);
  ObjectRef client = 0;
  // Captures stderr only around createClient, so any message alsa-lib prints while failing to open
  // shows up as non-empty text.
  testing::internal::CaptureStderr();
  EXPECT_EQ(service->createClient("Arbelune", [](int32_t) {}, client), kNoServer);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A sequencer client with one output port that others may subscribe to.
class KeyboardClient {
 public:
  KeyboardClient() {
    // If opening fails, seq_ stays null and ready() reports false.
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) return;
    snd_seq_set_client_name(seq_, "arbelune-test-keys");
    // The read and subscribe-read capabilities make the port a source that the service can
    // subscribe to. A negative result means failure, which ready() checks.
    port_ = snd_seq_create_simple_port(seq_, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  }
  ~KeyboardClient() { close(); }
  void close() {
    if (seq_) snd_seq_close(seq_);
    seq_ = nullptr;
  }
  bool ready() const { return seq_ && port_ >= 0; }
  void noteOn(int note, int velocity) {
    snd_seq_event_t e{};
    snd_seq_ev_set_source(&e, port_);
    snd_seq_ev_set_subs(&e);
    // Sends directly to all subscribers without a queue, so the note reaches the service's
    // connected input port at once.
    snd_seq_ev_set_direct(&e);
    snd_seq_ev_set_noteon(&e, 0, note, velocity);
    snd_seq_event_output_direct(seq_, &e);
  }

 private:
  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
};

TEST(AlsaSequencer, AKeyboardClientIsListedConnectedHeardAndAnnouncedGone) {
  if (!haveSequencer()) GTEST_SKIP() << "the kernel has no sequencer (/dev/snd/seq)";
  auto main = platform::ManualQueue::make("main");
  auto service = makeAlsaSeqService(*main);
  std::vector<int32_t> notes;
  std::mutex wordsMutex;
  std::vector<uint32_t> words;
  ObjectRef client = 0, port = 0;
  ASSERT_EQ(service->createClient("Arbelune", [&](int32_t m) { notes.push_back(m); }, client), 0);
  ASSERT_EQ(service->createInputPort(client, "Arbelune-in",
                                     [&](const EventList& list) {
                                       std::lock_guard lock(wordsMutex);
                                       // Keeps only the first word of each packet; a note on fits
                                       // in one word.
                                       for (const Packet& p : list) words.push_back(p.words[0]);
                                     },
                                     port),
            0);

  KeyboardClient keys;
  ASSERT_TRUE(keys.ready());
  // Opening the keyboard client must produce exactly an added notification, then a setup change.
  ASSERT_TRUE(pumpUntil(*main, [&] { return notes.size() >= 2; }));
  EXPECT_EQ(notes, (std::vector<int32_t>{kObjectAdded, kSetupChanged}));
  ObjectRef source = 0;
  const size_t n = service->numberOfSources();
  for (size_t i = 0; i < n; ++i) {
    // The match is on "client:port", so `source` stays 0 if the keyboard's port is not listed.
    if (service->stringProperty(service->source(i), Prop::DisplayName) == "arbelune-test-keys:out") {
      source = service->source(i);
    }
  }
  ASSERT_NE(source, 0u);
  ASSERT_EQ(service->connectSource(port, source), 0);
  keys.noteOn(60, 100);
  ASSERT_TRUE(pumpUntil(*main, [&] {
    std::lock_guard lock(wordsMutex);
    return !words.empty();
  }));
  // 0x20903c64 is a note on for channel 0, note 60, velocity 100.
  EXPECT_EQ(words.front(), 0x20903c64u);

  notes.clear();
  // Closing the client removes its port; the service reports this as a removal followed by a setup
  // change.
  keys.close();
  ASSERT_TRUE(pumpUntil(*main, [&] { return notes.size() >= 2; }));
  EXPECT_EQ(notes, (std::vector<int32_t>{kObjectRemoved, kSetupChanged}));
  service->disposeClient(client);
}

}  // namespace
}  // namespace audio::midi::test
