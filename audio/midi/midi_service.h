#pragma once
// The MIDI service that MIDI input is built on: one client with a
// notification handler, input ports that receive MIDI 1.0 as Universal MIDI
// Packets, the list of sources, connections, and object properties. Object
// references are small non-zero numbers the service hands out; 0 means none.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace audio::midi {

using ObjectRef = uint32_t;

enum class Prop { UniqueID, DisplayName, DriverOwner };

// Client notification message ids.
constexpr int32_t kSetupChanged = 1;
constexpr int32_t kObjectAdded = 2;
constexpr int32_t kObjectRemoved = 3;
// The client stopped working: its server went away, or a server the service
// prefers answers again. Dispose of it and make a new one.
constexpr int32_t kServerGone = 0x100;

// createClient's status when no MIDI server is running: MIDI input is simply
// unavailable then, not broken.
constexpr int32_t kNoServer = -2;

constexpr size_t kMaxPacketWords = 64;

// One timestamped group of UMP words. wordCount may claim more words than a
// packet holds; readers take at most kMaxPacketWords.
struct Packet {
  uint32_t wordCount = 0;
  std::array<uint32_t, kMaxPacketWords> words{};
};
using EventList = std::vector<Packet>;

using NotifyHandler = std::function<void(int32_t messageId)>;
using ReceiveHandler = std::function<void(const EventList&)>;

class Service {
 public:
  virtual ~Service() = default;
  // Statuses are 0 on success. The notification handler runs on the main
  // queue; the receive handler on the service's own receive thread.
  virtual int32_t createClient(std::string_view name, NotifyHandler onNotify, ObjectRef& client) = 0;
  virtual int32_t createInputPort(ObjectRef client, std::string_view name, ReceiveHandler onReceive,
                                  ObjectRef& port) = 0;
  // Takes a fresh snapshot of the sources; source(i) indexes that snapshot.
  virtual size_t numberOfSources() = 0;
  virtual ObjectRef source(size_t index) = 0;
  virtual int32_t connectSource(ObjectRef port, ObjectRef source) = 0;
  virtual int32_t disconnectSource(ObjectRef port, ObjectRef source) = 0;
  // Disposes of the client with its ports; no handler runs once it returns.
  virtual int32_t disposeClient(ObjectRef client) = 0;
  virtual std::optional<int32_t> intProperty(ObjectRef object, Prop prop) = 0;
  virtual std::optional<std::string> stringProperty(ObjectRef object, Prop prop) = 0;
  virtual ObjectRef entityOf(ObjectRef endpoint) = 0;
  virtual ObjectRef deviceOf(ObjectRef entity) = 0;
};

// Notifications are posted to mainQueue, which must outlive the service.

// JACK MIDI on the default server (JACK_DEFAULT_SERVER, else "default").
std::shared_ptr<Service> makeJackService(platform::DispatchQueue& mainQueue);
// Whether a JACK server takes a client now (one is opened and closed).
bool jackServerAnswers(std::string_view clientName);

// The ALSA sequencer (/dev/snd/seq).
std::shared_ptr<Service> makeAlsaSeqService(platform::DispatchQueue& mainQueue);

// JACK MIDI when a JACK server answers, else the ALSA sequencer. A client on
// the sequencer is told kServerGone once a JACK server answers again.
std::shared_ptr<Service> makeDefaultService(platform::DispatchQueue& mainQueue);

// One service of several, in order of preference: createClient uses the
// first that has a server, and every other call goes to the service that
// made the client. While the client lives on a later choice, every
// `recheck` the earlier choices' `answers` are asked; when one says yes the
// client hears kServerGone.
struct ServiceChoice {
  std::shared_ptr<Service> service;
  std::function<bool(std::string_view clientName)> answers;  // may be empty for the last choice
};
std::shared_ptr<Service> makePreferredService(std::vector<ServiceChoice> choices, platform::DispatchQueue& mainQueue,
                                              std::chrono::nanoseconds recheck);

}  // namespace audio::midi
