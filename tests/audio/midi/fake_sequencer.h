/*
 * Gives the MIDI service an in-process sequencer. FakeSeqKernel holds the state that tests set and
 * inspect, and each FakeSequencer the service opens is an alsa::Sequencer over a shared pointer to
 * that kernel. Every kernel field is guarded by its mutex. send, announce and fail queue work and
 * signal the condition variable, on which read blocks until there is an event, an error or a wake.
 * A read hands over all queued events in order, attaching SysEx bytes as it goes. Connections are
 * only logged, and opened handles are counted until they are destroyed.
 */
#pragma once
// An in-process ALSA sequencer: the ports of other clients, a log of
// subscriptions, and events queued by the test that the service's receive
// thread reads. Every handle the service opens shares one FakeSeqKernel.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/midi/alsa_sequencer.h"

namespace audio::midi::test {

class FakeSeqKernel {
 public:
  // The client number reported for the service's own handle; its input port sits at port 0 of this
  // client.
  static constexpr int kOurClient = 128;
  struct Link {
    bool connect;
    alsa::Address source;
    // Tests compare whole link logs, so each entry keeps the direction and the source address.
    bool operator==(const Link&) const = default;
  };

  void addPort(alsa::Address address, std::string client, std::string port,
               unsigned caps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ) {
    std::lock_guard lock(mutex);
    ports.push_back({address, std::move(client), std::move(port), caps});
  }
  void removePort(alsa::Address address) {
    std::lock_guard lock(mutex);
    // Removes every port at that address.
    std::erase_if(ports, [&](const alsa::PortInfo& p) { return p.address == address; });
  }

  // Events from a source; the system's announcements come from 0:1.
  void send(snd_seq_event_t event, alsa::Address from, std::vector<uint8_t> sysex = {}) {
    event.source.client = static_cast<unsigned char>(from.client);
    event.source.port = static_cast<unsigned char>(from.port);
    std::lock_guard lock(mutex);
    queued.push_back({event, std::move(sysex)});
    // Wakes a reader blocked in read().
    ready.notify_all();
  }
  void announce(int type, alsa::Address port) {
    snd_seq_event_t event{};
    event.type = static_cast<snd_seq_event_type_t>(type);
    event.data.addr.client = static_cast<unsigned char>(port.client);
    event.data.addr.port = static_cast<unsigned char>(port.port);
    send(event, {SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE});
  }
  // The next read answers this error, as when the device fails.
  void fail(int error) {
    std::lock_guard lock(mutex);
    // Only one error is held at a time; the read that returns it also clears it.
    readError = error;
    ready.notify_all();
  }

  std::mutex mutex;
  std::condition_variable ready;
  // When false, open() answers -ENOENT and no handle is counted.
  bool present = true;
  std::vector<alsa::PortInfo> ports;
  std::vector<Link> links;
  std::string clientName;
  struct Queued {
    snd_seq_event_t event;
    std::vector<uint8_t> sysex;
  };
  std::deque<Queued> queued;
  int readError = 0;
  int openHandles = 0;
};

class FakeSequencer final : public alsa::Sequencer {
 public:
  explicit FakeSequencer(std::shared_ptr<FakeSeqKernel> kernel) : k_(std::move(kernel)) {}
  ~FakeSequencer() override {
    std::lock_guard lock(k_->mutex);
    // Only a handle that opened successfully takes the count back down.
    if (open_) --k_->openHandles;
  }

  int open(const std::string& clientName) override {
    std::lock_guard lock(k_->mutex);
    if (!k_->present) return -ENOENT;
    k_->clientName = clientName;
    ++k_->openHandles;
    open_ = true;
    return 0;
  }
  int clientId() const override { return FakeSeqKernel::kOurClient; }
  int createInputPort(const std::string& name) override {
    std::lock_guard lock(k_->mutex);
    // The service's own input port joins the same list it reads back, writable and subscribable,
    // at kOurClient:0.
    k_->ports.push_back({{FakeSeqKernel::kOurClient, 0}, k_->clientName, name,
                         SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE});
    return 0;
  }
  std::vector<alsa::PortInfo> ports() override {
    std::lock_guard lock(k_->mutex);
    return k_->ports;
  }
  std::optional<alsa::PortInfo> port(alsa::Address address) override {
    std::lock_guard lock(k_->mutex);
    for (const auto& p : k_->ports) {
      if (p.address == address) return p;
    }
    return std::nullopt;
  }
  // The destination argument is ignored; only the direction and the source go into the log.
  int connect(alsa::Address source, int) override { return link(true, source); }
  int disconnect(alsa::Address source, int) override { return link(false, source); }

  int read(const std::function<void(const snd_seq_event_t&)>& each) override {
    std::unique_lock lock(k_->mutex);
    // A wake is checked first and returns 0 without draining events; a pending error comes next,
    // ahead of any queued events.
    k_->ready.wait(lock, [&] { return woken_ || k_->readError != 0 || !k_->queued.empty(); });
    if (woken_) {
      woken_ = false;
      return 0;
    }
    if (const int error = std::exchange(k_->readError, 0)) return error;
    // Drains the whole queue and calls `each` with the kernel's mutex held.
    while (!k_->queued.empty()) {
      FakeSeqKernel::Queued q = std::move(k_->queued.front());
      k_->queued.pop_front();
      // The SysEx pointer points into q, which lives only until `each` returns, so a callback must
      // copy the bytes it keeps.
      if (!q.sysex.empty()) snd_seq_ev_set_sysex(&q.event, q.sysex.size(), q.sysex.data());
      each(q.event);
    }
    return 0;
  }
  void wake() override {
    std::lock_guard lock(k_->mutex);
    woken_ = true;
    k_->ready.notify_all();
  }

 private:
  int link(bool connect, alsa::Address source) {
    std::lock_guard lock(k_->mutex);
    k_->links.push_back({connect, source});
    return 0;
  }

  std::shared_ptr<FakeSeqKernel> k_;
  bool open_ = false;
  bool woken_ = false;  // under the kernel's mutex
};

}  // namespace audio::midi::test
