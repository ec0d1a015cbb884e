#pragma once
// The ALSA sequencer as the MIDI service uses it: one client with its ports,
// the ports of every client, subscriptions, and the events that arrive. A
// thin layer over alsa-lib, so that the service's own work (which ports are
// sources, ids and names, announcements, events as UMP) runs in tests on a
// machine without /dev/snd/seq.

#include <alsa/asoundlib.h>

#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace audio::midi {
class Service;
}

namespace audio::midi::alsa {

struct Address {
  int client = 0;
  int port = 0;
  auto operator<=>(const Address&) const = default;
};

struct PortInfo {
  Address address;
  std::string clientName;
  std::string portName;
  unsigned capability = 0;  // SND_SEQ_PORT_CAP_* bits
};

// open() and read() may run on different threads; everything else runs on
// the thread that called open().
class Sequencer {
 public:
  virtual ~Sequencer() = default;
  // Opens a client with this name: 0, or a negative errno (-ENOENT when the
  // kernel has no sequencer).
  virtual int open(const std::string& clientName) = 0;
  virtual int clientId() const = 0;
  // A port that others may write to, which also receives the system's
  // announcements: its number, or a negative errno.
  virtual int createInputPort(const std::string& name) = 0;
  // Every port of every client, in client and then port order.
  virtual std::vector<PortInfo> ports() = 0;
  virtual std::optional<PortInfo> port(Address address) = 0;
  virtual int connect(Address source, int port) = 0;
  virtual int disconnect(Address source, int port) = 0;
  // Waits until events arrive or wake() is called and hands each event to
  // `each`, which must not call back into the sequencer. 0, or a negative
  // errno when the sequencer failed.
  virtual int read(const std::function<void(const snd_seq_event_t&)>& each) = 0;
  // Any thread: ends a read() that waits, now or next.
  virtual void wake() = 0;
};

// The kernel's sequencer through alsa-lib.
std::unique_ptr<Sequencer> makeAlsaSequencer();

}  // namespace audio::midi::alsa

namespace audio::midi {

// The MIDI service on sequencers that `open` makes, one for each client.
std::shared_ptr<Service> makeAlsaSeqService(std::function<std::unique_ptr<alsa::Sequencer>()> open,
                                            platform::DispatchQueue& mainQueue);

}  // namespace audio::midi
