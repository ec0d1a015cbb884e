// The MIDI service on JACK MIDI. A client is a JACK client; a source is a
// MIDI output port of another client; its entity and device are the owning
// client. The process callback turns events into UMP words in a lock-free
// ring and wakes our receive thread, which builds the event lists. Port
// registrations become client notifications on the main queue.
//
// Every Service call comes from the main queue.

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <jack/uuid.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <variant>

#include "audio/jack_clients.h"
#include "audio/midi/midi_service.h"
#include "audio/midi/midi_service_objects.h"
#include "audio/midi/midi_ump.h"
#include "platform/dispatch.h"
#include "platform/thread_name.h"

namespace audio::midi {
namespace {

// Marks a source as a network session in tests: no Linux driver sets a
// driver owner, so this metadata key stands in for it.
constexpr const char* kDriverOwnerKey = "urn:arbelune:midi:driver-owner";
constexpr size_t kRingBytes = 1 << 16;
constexpr int32_t kFailure = -1;

std::optional<std::string> metadata(jack_uuid_t subject, const char* key) {
  char* value = nullptr;
  char* type = nullptr;
  if (jack_get_property(subject, key, &value, &type) != 0) return std::nullopt;
  std::optional<std::string> out;
  if (value) out = value;
  jack_free(value);
  jack_free(type);
  return out;
}

// One open JACK client with its input port, ring and receive thread. It
// never points at the handlers' owner: they hold that weakly themselves.
struct Client {
  jack_client_t* jack = nullptr;
  NotifyHandler onNotify;
  // Main queue only: sources whose removal was announced, which JACK may
  // still list for a while. Shared with the service.
  std::shared_ptr<std::set<std::string>> departing;
  platform::DispatchQueue* mainQueue = nullptr;
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  // Set by JACK when the server went away; the client is then only closed.
  std::atomic<bool> serverGone{false};
  std::atomic<jack_port_t*> port{nullptr};
  std::string portName;
  ReceiveHandler onReceive;
  jack_ringbuffer_t* ring = nullptr;
  sem_t wake{};
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> dropped{0};
  std::thread receiver;

  Client() {
    ring = jack_ringbuffer_create(kRingBytes);
    sem_init(&wake, 0, 0);
  }
  ~Client() {
    alive->store(false);
    jack::closeClient(jack);  // the process callback has stopped once this returns
    stopping = true;
    sem_post(&wake);
    if (receiver.joinable()) receiver.join();
    sem_destroy(&wake);
    jack_ringbuffer_free(ring);
  }

  static int process(jack_nframes_t frames, void* arg);
  static void portRegistration(jack_port_id_t id, int registered, void* arg);
  static void shutdown(jack_status_t, const char*, void* arg);
  void receiveLoop();
};

int Client::process(jack_nframes_t frames, void* arg) {
  const jack::ProcessScope scope;
  auto* c = static_cast<Client*>(arg);
  jack_port_t* port = c->port.load(std::memory_order_acquire);
  if (!port) return 0;
  void* buffer = jack_port_get_buffer(port, frames);
  const uint32_t events = jack_midi_get_event_count(buffer);
  bool wrote = false;
  for (uint32_t i = 0; i < events; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    toUmp(event.buffer, event.size, [&](const uint32_t* words, uint32_t count) {
      // One record per packet, header and words in a single write, so the
      // reader never sees half of one.
      uint32_t record[kMaxPacketWords + 1];
      record[0] = count;
      std::memcpy(record + 1, words, count * sizeof(uint32_t));
      const size_t bytes = (count + 1) * sizeof(uint32_t);
      if (jack_ringbuffer_write_space(c->ring) < bytes) {
        c->dropped.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      jack_ringbuffer_write(c->ring, reinterpret_cast<const char*>(record), bytes);
      wrote = true;
    });
  }
  if (wrote) sem_post(&c->wake);
  return 0;
}

// On JACK's notification thread. Only MIDI sources of other clients count:
// our own ports and every audio port are no change of the source list.
void Client::portRegistration(jack_port_id_t id, int registered, void* arg) {
  const jack::CallbackScope scope;
  auto* c = static_cast<Client*>(arg);
  jack_port_t* port = jack_port_by_id(c->jack, id);
  if (port) {
    if (jack_port_is_mine(c->jack, port) || !(jack_port_flags(port) & JackPortIsOutput)) return;
    const char* type = jack_port_type(port);
    if (!type || std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) != 0) return;
  } else if (registered) {
    return;
  }
  const int32_t message = registered ? kObjectAdded : kObjectRemoved;
  std::string name = port ? jack_port_name(port) : "";
  c->mainQueue->post([notify = c->onNotify, departing = c->departing, alive = c->alive, message,
                      name = std::move(name), registered] {
    if (!alive->load()) return;
    if (registered) {
      departing->erase(name);
    } else if (!name.empty()) {
      departing->insert(name);
    }
    notify(message);
    notify(kSetupChanged);
  });
}

// On a JACK thread, once, when the server has gone.
void Client::shutdown(jack_status_t, const char*, void* arg) {
  const jack::CallbackScope scope;
  auto* c = static_cast<Client*>(arg);
  jack::clientLost();
  c->serverGone.store(true);
  c->mainQueue->post([notify = c->onNotify, alive = c->alive] {
    if (alive->load()) notify(kServerGone);
  });
}

void Client::receiveLoop() {
  platform::detail::nameCurrentThread("MIDI receive");
  EventList list;
  list.reserve(64);
  for (;;) {
    while (sem_wait(&wake) != 0 && errno == EINTR) {
    }
    if (stopping) return;
    list.clear();
    uint32_t count = 0;
    while (jack_ringbuffer_read_space(ring) >= sizeof count) {
      jack_ringbuffer_read(ring, reinterpret_cast<char*>(&count), sizeof count);
      Packet& packet = list.emplace_back();
      packet.wordCount = count;
      jack_ringbuffer_read(ring, reinterpret_cast<char*>(packet.words.data()), count * sizeof(uint32_t));
    }
    if (!list.empty() && onReceive) onReceive(list);
  }
}

class JackService final : public Service {
 public:
  explicit JackService(platform::DispatchQueue& mainQueue) : mainQueue_(mainQueue) {}

  int32_t createClient(std::string_view name, NotifyHandler onNotify, ObjectRef& out) override {
    jack_status_t status{};
    auto client = std::make_shared<Client>();
    client->jack = jack::openClient(std::string(name).c_str(), JackNoStartServer, &status);
    if (!client->jack) {
      if (status & JackServerFailed) return kNoServer;
      return status ? static_cast<int32_t>(status) : kFailure;
    }
    // A new server knows nothing of the old one's departures.
    if (objects_.clients().empty()) departing_->clear();
    client->onNotify = std::move(onNotify);
    client->departing = departing_;
    client->mainQueue = &mainQueue_;
    jack_set_process_callback(client->jack, &Client::process, client.get());
    jack_set_port_registration_callback(client->jack, &Client::portRegistration, client.get());
    jack_on_info_shutdown(client->jack, &Client::shutdown, client.get());
    if (jack_activate(client->jack) != 0) return kFailure;
    out = objects_.addClient(std::move(client));
    return 0;
  }

  int32_t createInputPort(ObjectRef clientRef, std::string_view name, ReceiveHandler onReceive,
                          ObjectRef& out) override {
    Client* c = live(objects_.client(clientRef));
    if (!c || c->port.load()) return kFailure;
    jack_port_t* port =
        jack_port_register(c->jack, std::string(name).c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!port) return kFailure;
    c->portName = jack_port_name(port);
    c->onReceive = std::move(onReceive);
    c->receiver = std::thread([c] { c->receiveLoop(); });
    c->port.store(port, std::memory_order_release);
    out = objects_.addPort(clientRef);
    return 0;
  }

  size_t numberOfSources() override {
    std::vector<ObjectRef>& sources = objects_.sources();
    sources.clear();
    jack_client_t* jack = anyClient();
    if (!jack) return 0;
    const char** ports = jack_get_ports(jack, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    if (!ports) return 0;
    for (const char** p = ports; *p; ++p) {
      if (!departing_->contains(*p)) sources.push_back(objects_.refFor(NamedKind::Port, *p));
    }
    jack_free(ports);
    return sources.size();
  }

  ObjectRef source(size_t index) override { return objects_.source(index); }

  int32_t connectSource(ObjectRef port, ObjectRef source) override {
    return link(port, source, [](jack_client_t* j, const char* from, const char* to) { return jack_connect(j, from, to); });
  }
  int32_t disconnectSource(ObjectRef port, ObjectRef source) override {
    return link(port, source,
                [](jack_client_t* j, const char* from, const char* to) { return jack_disconnect(j, from, to); });
  }

  int32_t disposeClient(ObjectRef client) override { return objects_.dispose(client) ? 0 : kFailure; }

  std::optional<int32_t> intProperty(ObjectRef object, Prop prop) override {
    return prop == Prop::UniqueID ? objects_.uniqueId(object) : std::nullopt;
  }

  std::optional<std::string> stringProperty(ObjectRef object, Prop prop) override {
    const Named* named = objects_.find(object);
    jack_client_t* jack = anyClient();
    if (!named || !jack) return std::nullopt;
    const auto uuid = subjectOf(jack, *named);
    if (!uuid) return std::nullopt;
    if (prop == Prop::DriverOwner) return metadata(*uuid, kDriverOwnerKey);
    if (prop != Prop::DisplayName) return std::nullopt;
    if (auto pretty = metadata(*uuid, JACK_METADATA_PRETTY_NAME)) return pretty;
    if (named->kind == NamedKind::Port) {
      if (auto alias = firstAlias(jack_port_by_name(jack, named->identity.c_str()))) return alias;
    }
    return named->identity;
  }

  ObjectRef entityOf(ObjectRef endpoint) override {
    const Named* named = objects_.find(endpoint);
    if (!named || named->kind != NamedKind::Port) return 0;
    return objects_.refFor(NamedKind::Client, jack::clientOfPort(named->identity));
  }
  ObjectRef deviceOf(ObjectRef entity) override {
    const Named* named = objects_.find(entity);
    return named && named->kind == NamedKind::Client ? entity : 0;
  }

 private:
  // Named by the full port name, or the client's name.
  using Objects = ServiceObjects<Client, std::monostate>;
  using Named = Objects::Named;

  // Clients whose server is gone count as none: nothing may be asked of them.
  static Client* live(Client* c) { return c && !c->serverGone.load() ? c : nullptr; }
  jack_client_t* anyClient() const {
    for (const auto& [ref, c] : objects_.clients()) {
      if (live(c.get())) return c->jack;
    }
    return nullptr;
  }

  static std::optional<jack_uuid_t> subjectOf(jack_client_t* jack, const Named& named) {
    if (named.kind == NamedKind::Port) {
      jack_port_t* port = jack_port_by_name(jack, named.identity.c_str());
      if (!port) return std::nullopt;
      return jack_port_uuid(port);
    }
    char* text = jack_get_uuid_for_client_name(jack, named.identity.c_str());
    if (!text) return std::nullopt;
    jack_uuid_t uuid{};
    const bool parsed = jack_uuid_parse(text, &uuid) == 0;
    jack_free(text);
    return parsed ? std::optional(uuid) : std::nullopt;
  }

  static std::optional<std::string> firstAlias(jack_port_t* port) {
    if (!port) return std::nullopt;
    std::vector<char> a(static_cast<size_t>(jack_port_name_size())), b(a.size());
    char* const aliases[2] = {a.data(), b.data()};
    if (jack_port_get_aliases(port, aliases) < 1 || a[0] == '\0') return std::nullopt;
    return std::string(a.data());
  }

  template <class Op>
  int32_t link(ObjectRef port, ObjectRef source, Op op) {
    Client* c = live(objects_.portOwner(port));
    const Named* from = objects_.find(source);
    if (!c || !from || from->kind != NamedKind::Port) return kFailure;
    return op(c->jack, from->identity.c_str(), c->portName.c_str());
  }

  platform::DispatchQueue& mainQueue_;
  Objects objects_;
  std::shared_ptr<std::set<std::string>> departing_ = std::make_shared<std::set<std::string>>();
};

}  // namespace

bool jackServerAnswers(std::string_view clientName) {
  jack_client_t* probe = jack::openClient(std::string(clientName).c_str(), JackNoStartServer, nullptr);
  jack::closeClient(probe);
  return probe != nullptr;
}

std::shared_ptr<Service> makeJackService(platform::DispatchQueue& mainQueue) {
  return std::make_shared<JackService>(mainQueue);
}

}  // namespace audio::midi
