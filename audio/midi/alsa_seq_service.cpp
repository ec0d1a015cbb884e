// The MIDI service on the ALSA sequencer. A client is a sequencer client; a
// source is a port of another client that may be read and subscribed to;
// its entity and device are the owning client. Our receive thread reads
// what arrives at the input port: the sources' events, turned into UMP
// words, and the system's announcements, which become client notifications
// on the main queue once the main queue has seen that a source is concerned.
//
// Every Service call comes from the main queue.

#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <thread>

#include "audio/midi/alsa_sequencer.h"
#include "audio/midi/midi_service.h"
#include "audio/midi/midi_service_objects.h"
#include "audio/midi/midi_ump.h"
#include "platform/dispatch.h"
#include "platform/thread_name.h"

namespace audio::midi {
namespace {

using alsa::Address;
using alsa::PortInfo;
using alsa::Sequencer;

constexpr int32_t kFailure = -1;
// Room for the longest message the decoder writes at once: a 14-bit or
// parameter-number controller as up to four control changes.
constexpr size_t kDecodeBytes = 32;

bool isSource(const PortInfo& port, int ownClient) {
  constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  return port.address.client != ownClient && port.address.client != SND_SEQ_CLIENT_SYSTEM &&
         (port.capability & kReadable) == kReadable && !(port.capability & SND_SEQ_PORT_CAP_NO_EXPORT);
}

// Hardware ports carry their client's name ("Midi Through" / "Midi Through
// Port-0"), and then the port's name says it all; otherwise both are told,
// as JACK names its ports.
std::string displayNameOf(const PortInfo& port) {
  if (port.portName.empty()) return port.clientName;
  if (port.portName.starts_with(port.clientName)) return port.portName;
  return port.clientName + ":" + port.portName;
}

// One open sequencer client with its input port and receive thread. The
// receive thread never holds the client: what it posts holds it weakly.
struct Client : std::enable_shared_from_this<Client> {
  std::unique_ptr<Sequencer> seq;
  NotifyHandler onNotify;
  platform::DispatchQueue* mainQueue = nullptr;
  // Main queue only: the sources last seen, which tells the port exits that
  // matter from the rest.
  std::set<Address> sources;
  int port = -1;
  ReceiveHandler onReceive;
  snd_midi_event_t* decoder = nullptr;  // receive thread
  std::atomic<bool> stopping{false};
  std::thread receiver;

  ~Client() {
    stopping = true;
    if (receiver.joinable()) {
      seq->wake();
      receiver.join();
    }
    if (decoder) snd_midi_event_free(decoder);
  }

  void receiveLoop();
  void take(const snd_seq_event_t& event, EventList& list);
  void post(std::function<void(Client&)> work);
  void announced(int type, Address address);
};

void Client::post(std::function<void(Client&)> work) {
  mainQueue->post([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void Client::receiveLoop() {
  platform::detail::nameCurrentThread("MIDI receive");
  EventList list;
  list.reserve(64);
  while (!stopping) {
    list.clear();
    const int status = seq->read([&](const snd_seq_event_t& event) { take(event, list); });
    if (stopping) return;
    if (status < 0) {
      post([](Client& c) { c.onNotify(kServerGone); });
      return;
    }
    if (!list.empty() && onReceive) onReceive(list);
  }
}

void Client::take(const snd_seq_event_t& event, EventList& list) {
  if (event.source.client == SND_SEQ_CLIENT_SYSTEM) {
    if (event.type == SND_SEQ_EVENT_PORT_START || event.type == SND_SEQ_EVENT_PORT_EXIT ||
        event.type == SND_SEQ_EVENT_PORT_CHANGE) {
      const Address address{event.data.addr.client, event.data.addr.port};
      post([type = event.type, address](Client& c) { c.announced(type, address); });
    }
    return;
  }
  uint8_t decoded[kDecodeBytes];
  const uint8_t* bytes = decoded;
  long size = 0;
  if (event.type == SND_SEQ_EVENT_SYSEX) {
    if ((event.flags & SND_SEQ_EVENT_LENGTH_MASK) != SND_SEQ_EVENT_LENGTH_VARIABLE) return;
    bytes = static_cast<const uint8_t*>(event.data.ext.ptr);
    size = event.data.ext.len;
  } else {
    size = snd_midi_event_decode(decoder, decoded, sizeof decoded, &event);
  }
  if (size <= 0) return;  // not MIDI (a note with a duration, a queue event)
  messagesToUmp(bytes, static_cast<size_t>(size), [&](const uint32_t* words, uint32_t count) {
    Packet& packet = list.emplace_back();
    packet.wordCount = count;
    std::copy(words, words + count, packet.words.begin());
  });
}

// On the main queue. A port that starts, stops or changes is a notification
// only when it is, or was, a source.
void Client::announced(int type, Address address) {
  const int own = seq->clientId();
  if (address.client == own) return;
  std::optional<PortInfo> info;
  if (type != SND_SEQ_EVENT_PORT_EXIT) info = seq->port(address);
  const bool source = info && isSource(*info, own);
  const bool known = sources.contains(address);
  if (source) {
    sources.insert(address);
  } else {
    sources.erase(address);
  }
  if (type == SND_SEQ_EVENT_PORT_START && source) {
    onNotify(kObjectAdded);
  } else if (type == SND_SEQ_EVENT_PORT_EXIT && known) {
    onNotify(kObjectRemoved);
  } else if (type != SND_SEQ_EVENT_PORT_CHANGE || !(source || known)) {
    return;
  }
  onNotify(kSetupChanged);
}

class AlsaSeqService final : public Service {
 public:
  AlsaSeqService(std::function<std::unique_ptr<Sequencer>()> open, platform::DispatchQueue& mainQueue)
      : open_(std::move(open)), mainQueue_(mainQueue) {}

  int32_t createClient(std::string_view name, NotifyHandler onNotify, ObjectRef& out) override {
    auto client = std::make_shared<Client>();
    client->seq = open_();
    const int opened = client->seq->open(std::string(name));
    if (opened == -ENOENT || opened == -ENODEV) return kNoServer;
    if (opened < 0) return opened;
    client->onNotify = std::move(onNotify);
    client->mainQueue = &mainQueue_;
    out = objects_.addClient(std::move(client));
    return 0;
  }

  int32_t createInputPort(ObjectRef clientRef, std::string_view name, ReceiveHandler onReceive,
                          ObjectRef& out) override {
    Client* c = objects_.client(clientRef);
    if (!c || c->port >= 0) return kFailure;
    const int port = c->seq->createInputPort(std::string(name));
    if (port < 0) return port;
    if (snd_midi_event_new(kDecodeBytes, &c->decoder) < 0) return kFailure;
    // Every message with its status byte, so that each converts on its own.
    snd_midi_event_no_status(c->decoder, 1);
    c->port = port;
    c->onReceive = std::move(onReceive);
    c->receiver = std::thread([c] { c->receiveLoop(); });
    out = objects_.addPort(clientRef);
    return 0;
  }

  size_t numberOfSources() override {
    std::vector<ObjectRef>& sources = objects_.sources();
    sources.clear();
    Client* c = anyClient();
    if (!c) return 0;
    c->sources.clear();
    // Two ports with the same names (two keyboards of one model) are told
    // apart by their place in the list.
    std::map<std::string, int> seen;
    for (const PortInfo& port : c->seq->ports()) {
      if (!isSource(port, c->seq->clientId())) continue;
      c->sources.insert(port.address);
      std::string identity = port.clientName + ":" + port.portName;
      if (const int n = ++seen[identity]; n > 1) identity += "#" + std::to_string(n);
      const ObjectRef ref = objects_.refFor(NamedKind::Port, identity);
      objects_.find(ref)->info = port;
      sources.push_back(ref);
    }
    return sources.size();
  }

  ObjectRef source(size_t index) override { return objects_.source(index); }

  int32_t connectSource(ObjectRef port, ObjectRef source) override {
    return link(port, source, [](Client& c, Address from) { return c.seq->connect(from, c.port); });
  }
  int32_t disconnectSource(ObjectRef port, ObjectRef source) override {
    return link(port, source, [](Client& c, Address from) { return c.seq->disconnect(from, c.port); });
  }

  int32_t disposeClient(ObjectRef client) override { return objects_.dispose(client) ? 0 : kFailure; }

  std::optional<int32_t> intProperty(ObjectRef object, Prop prop) override {
    return prop == Prop::UniqueID ? objects_.uniqueId(object) : std::nullopt;
  }

  // No sequencer driver claims an owner, so no source is a network session
  // by its owner; the name rule still applies.
  std::optional<std::string> stringProperty(ObjectRef object, Prop prop) override {
    const Named* named = objects_.find(object);
    if (!named || prop != Prop::DisplayName) return std::nullopt;
    return named->kind == NamedKind::Port ? displayNameOf(named->info) : named->identity;
  }

  ObjectRef entityOf(ObjectRef endpoint) override {
    const Named* named = objects_.find(endpoint);
    if (!named || named->kind != NamedKind::Port) return 0;
    return objects_.refFor(NamedKind::Client, named->info.clientName);
  }
  ObjectRef deviceOf(ObjectRef entity) override {
    const Named* named = objects_.find(entity);
    return named && named->kind == NamedKind::Client ? entity : 0;
  }

 private:
  // A port is named "client:port" and remembered as last listed; a client
  // by its name.
  using Objects = ServiceObjects<Client, PortInfo>;
  using Named = Objects::Named;

  Client* anyClient() const {
    const auto& clients = objects_.clients();
    return clients.empty() ? nullptr : clients.begin()->second.get();
  }

  template <class Op>
  int32_t link(ObjectRef port, ObjectRef source, Op op) {
    Client* c = objects_.portOwner(port);
    const Named* from = objects_.find(source);
    if (!c || !from || from->kind != NamedKind::Port) return kFailure;
    return op(*c, from->info.address);
  }

  std::function<std::unique_ptr<Sequencer>()> open_;
  platform::DispatchQueue& mainQueue_;
  Objects objects_;
};

}  // namespace

std::shared_ptr<Service> makeAlsaSeqService(std::function<std::unique_ptr<alsa::Sequencer>()> open,
                                            platform::DispatchQueue& mainQueue) {
  return std::make_shared<AlsaSeqService>(std::move(open), mainQueue);
}

std::shared_ptr<Service> makeAlsaSeqService(platform::DispatchQueue& mainQueue) {
  return makeAlsaSeqService(alsa::makeAlsaSequencer, mainQueue);
}

}  // namespace audio::midi
