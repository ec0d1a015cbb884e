// How long a key takes to reach JavaScript: a keyboard client on the JACK
// server in JACK_DEFAULT_SERVER writes one note message in its process
// callback, and the time from that write to the "onMidiNote" listener's call
// back into native code is one sample. Beside it, in the same run, a bare
// JACK client connected to the same keyboard notes when its own process
// callback sees the message: JACK's part, the floor. A message that does not
// come within a second counts as lost, for us and for the floor apart.
// The same on the ALSA sequencer, where /dev/snd/seq exists and no JACK
// server answers: the keyboard is a sequencer client that sends directly,
// and the floor a second client subscribed to it.
// bench/midi_latency.sh runs them on a private dummy server, and without one.

#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>
#include <jack/midiport.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/jack_clients.h"
#include "audio/midi/midi_service.h"
#include "host/jsc_runtime.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::rep now() { return Clock::now().time_since_epoch().count(); }

// Where a message's arrival is noted: the first arrival of the expected note.
class Arrival {
 public:
  void expect(int64_t note) {
    at_.store(0);
    expected_.store(note);
  }
  void arrived(int64_t note) {
    if (note == expected_.load()) at_.store(now());
  }
  // 0 when it did not come within a second.
  Clock::rep wait() const {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (at_.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(20));
    return at_.load();
  }

 private:
  std::atomic<Clock::rep> at_{0};
  std::atomic<int64_t> expected_{-1};
};

class JackClient {
 public:
  explicit JackClient(const char* name) : client_(audio::jack::openClient(name, JackNoStartServer, nullptr)) {}
  ~JackClient() { audio::jack::closeClient(client_); }
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

 protected:
  jack_client_t* client_;
};

// Writes the armed message at the start of its next cycle and notes when.
class KeyboardClient : public JackClient {
 public:
  KeyboardClient() : JackClient("bench-keys") {
    if (!client_) return;
    port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &KeyboardClient::process, this);
    jack_activate(client_);
  }
  bool ready() const { return client_ && port_; }
  std::string portName() const { return jack_port_name(port_); }
  // Connected to the bench's floor client and to the module.
  bool connectedTwice() const { return jack_port_connected(port_) >= 2; }
  void send(bool on, uint8_t note) {
    sentAt_.store(0);
    message_ = {static_cast<uint8_t>(on ? 0x90 : 0x80), note, static_cast<uint8_t>(on ? 100 : 0)};
    armed_.store(true, std::memory_order_release);
  }
  Clock::rep sentAt() const { return sentAt_.load(); }

 private:
  static int process(jack_nframes_t frames, void* self) {
    auto* k = static_cast<KeyboardClient*>(self);
    void* buffer = jack_port_get_buffer(k->port_, frames);
    jack_midi_clear_buffer(buffer);
    if (k->armed_.exchange(false, std::memory_order_acquire)) {
      jack_midi_event_write(buffer, 0, k->message_.data(), k->message_.size());
      k->sentAt_.store(now());
    }
    return 0;
  }
  jack_port_t* port_ = nullptr;
  std::array<uint8_t, 3> message_{};
  std::atomic<bool> armed_{false};
  std::atomic<Clock::rep> sentAt_{0};
};

// Notes each message in its process callback: nothing between JACK and it.
class FloorClient : public JackClient {
 public:
  FloorClient(const std::string& source, Arrival& arrival) : JackClient("bench-floor"), arrival_(arrival) {
    if (!client_) return;
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &FloorClient::process, this);
    jack_activate(client_);
    jack_connect(client_, source.c_str(), jack_port_name(port_));
  }

 private:
  static int process(jack_nframes_t frames, void* self) {
    auto* f = static_cast<FloorClient*>(self);
    void* buffer = jack_port_get_buffer(f->port_, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) == 0 && event.size >= 2) f->arrival_.arrived(event.buffer[1]);
    }
    return 0;
  }
  Arrival& arrival_;
  jack_port_t* port_ = nullptr;
};

// A sequencer client with one port that others may subscribe to; it sends
// each message at once, past any queue.
class SeqKeyboard {
 public:
  SeqKeyboard() {
    if (access("/dev/snd/seq", F_OK) != 0 || snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
      seq_ = nullptr;
      return;
    }
    snd_seq_set_client_name(seq_, "bench-keys");
    port_ = snd_seq_create_simple_port(seq_, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  }
  ~SeqKeyboard() {
    if (seq_) snd_seq_close(seq_);
  }
  SeqKeyboard(const SeqKeyboard&) = delete;
  SeqKeyboard& operator=(const SeqKeyboard&) = delete;
  bool ready() const { return seq_ && port_ >= 0; }
  int client() const { return snd_seq_client_id(seq_); }
  int port() const { return port_; }
  bool connectedTwice() const {
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    return snd_seq_get_port_info(seq_, port_, info) == 0 && snd_seq_port_info_get_read_use(info) >= 2;
  }
  void send(bool on, uint8_t note) {
    snd_seq_event_t e{};
    snd_seq_ev_set_source(&e, port_);
    snd_seq_ev_set_subs(&e);
    snd_seq_ev_set_direct(&e);
    if (on) {
      snd_seq_ev_set_noteon(&e, 0, note, 100);
    } else {
      snd_seq_ev_set_noteoff(&e, 0, note, 0);
    }
    sentAt_ = now();
    snd_seq_event_output_direct(seq_, &e);
  }
  Clock::rep sentAt() const { return sentAt_; }

 private:
  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  Clock::rep sentAt_ = 0;
};

// Subscribed to the keyboard, notes each note as its own thread reads it:
// nothing between the kernel and it.
class SeqFloor {
 public:
  SeqFloor(const SeqKeyboard& keys, Arrival& arrival) : arrival_(arrival) {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
      seq_ = nullptr;
      return;
    }
    snd_seq_set_client_name(seq_, "bench-floor");
    const int port = snd_seq_create_simple_port(seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_connect_from(seq_, port, keys.client(), keys.port());
    reader_ = std::thread([this] { read(); });
  }
  ~SeqFloor() {
    stopping_ = true;
    if (reader_.joinable()) reader_.join();
    if (seq_) snd_seq_close(seq_);
  }
  SeqFloor(const SeqFloor&) = delete;
  SeqFloor& operator=(const SeqFloor&) = delete;

 private:
  void read() {
    pollfd fd{};
    snd_seq_poll_descriptors(seq_, &fd, 1, POLLIN);
    while (!stopping_) {
      if (::poll(&fd, 1, 50) <= 0) continue;
      snd_seq_event_t* event = nullptr;
      while (snd_seq_event_input(seq_, &event) >= 0) {
        if (event && (event->type == SND_SEQ_EVENT_NOTEON || event->type == SND_SEQ_EVENT_NOTEOFF)) {
          arrival_.arrived(event->data.note.note);
        }
      }
    }
  }
  Arrival& arrival_;
  snd_seq_t* seq_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

// The listener's way back into native code.
class AckModule : public nm::Module {
 public:
  AckModule(std::weak_ptr<nm::HostContext> context, Arrival& arrival) : Module(std::move(context)), arrival_(arrival) {}
  nm::ModuleDefinition definition() override {
    nm::ModuleDefinition d("MidiAck");
    d.function("listening", [this] { listening_.set_value(); }).function("ack", [this](int64_t note) {
      arrival_.arrived(note);
    });
    return d;
  }
  void waitUntilListening() { listening_.get_future().wait(); }

 private:
  Arrival& arrival_;
  std::promise<void> listening_;
};

constexpr const char* kListener = R"(
  NativeModules.QuenlowAudio.addListener('onMidiNote', ({note}) => NativeModules.MidiAck.ack(note));
  NativeModules.MidiAck.listening();
)";

struct Samples {
  std::vector<double> micros;
  int64_t lost = 0;
  void add(Clock::rep sent, Clock::rep arrived) {
    if (arrived == 0) {
      ++lost;
    } else {
      micros.push_back(static_cast<double>(arrived - sent) / 1e3);
    }
  }
  void report(benchmark::State& state, const std::string& prefix) {
    state.counters[prefix + "lost"] = static_cast<double>(lost);
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
    state.counters[prefix + "median_us"] = at(0.5);
    state.counters[prefix + "p99_us"] = at(0.99);
    state.counters[prefix + "max_us"] = micros.back();
  }
};

// Sends 2000 notes from `keys` and times each to the listener and to the
// floor, which the caller has connected to `keys` and which notes arrivals
// in `atFloor`.
template <class Keyboard>
void measure(benchmark::State& state, Keyboard& keys, Arrival& atFloor) {
  Arrival atListener;
  nm::jsc::Runtime runtime;
  std::shared_ptr<AckModule> ack;
  runtime.addModule([](std::weak_ptr<nm::HostContext> context) {
    return QuenlowAudioModule::make(std::move(context), QuenlowAudioEnvironment{});
  });
  runtime.addModule([&](std::weak_ptr<nm::HostContext> context) {
    ack = std::make_shared<AckModule>(std::move(context), atListener);
    return ack;
  });
  runtime.start(kListener, "bench.js");
  ack->waitUntilListening();
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!keys.connectedTwice() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!keys.connectedTwice()) {
    state.SkipWithError("the module did not connect the keyboard");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a new connection takes a cycle or two

  Samples ours, floor;
  int64_t sent = 0;
  for (auto _ : state) {
    // A note on and its note off share a note number that the next pair
    // does not, so that a late message is never taken for the next one.
    const auto note = static_cast<uint8_t>(sent / 2 % 128);
    atFloor.expect(note);
    atListener.expect(note);
    keys.send(sent % 2 == 0, note);
    ++sent;
    const Clock::rep listened = atListener.wait();
    const Clock::rep floored = atFloor.wait();
    ours.add(keys.sentAt(), listened);
    floor.add(keys.sentAt(), floored);
    state.SetIterationTime(listened ? static_cast<double>(listened - keys.sentAt()) / 1e9 : 1.0);
  }
  runtime.stop();
  ours.report(state, "");
  floor.report(state, "floor_");
}

void bench_midi_note_to_javascript_jack(benchmark::State& state) {
  KeyboardClient keys;
  if (!keys.ready()) {
    state.SkipWithError("no JACK server (set JACK_DEFAULT_SERVER)");
    return;
  }
  Arrival atFloor;
  FloorClient floor(keys.portName(), atFloor);
  measure(state, keys, atFloor);
}

void bench_midi_note_to_javascript_alsa(benchmark::State& state) {
  if (audio::midi::jackServerAnswers("bench-probe")) {
    state.SkipWithError("a JACK server answers: MIDI input would be on JACK");
    return;
  }
  SeqKeyboard keys;
  if (!keys.ready()) {
    state.SkipWithError("no ALSA sequencer (/dev/snd/seq)");
    return;
  }
  Arrival atFloor;
  SeqFloor floor(keys, atFloor);
  measure(state, keys, atFloor);
}

}  // namespace

BENCHMARK(bench_midi_note_to_javascript_jack)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(bench_midi_note_to_javascript_alsa)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

BENCHMARK_MAIN();
