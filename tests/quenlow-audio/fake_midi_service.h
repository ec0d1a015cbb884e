/*
 * An in-process MIDI service that the module drives through the `Service` interface while the test
 * drives it through the public helpers. Sources added or removed by the test reach the module only
 * through the snapshot that each `numberOfSources` call copies. Every property lookup, including
 * the entity and device levels reached by fixed ref offsets, searches that snapshot.
 * `createClient` and `createInputPort` capture the handlers: `notify` posts the notify handler
 * onto a queue the test steps, while `send` calls the receive handler at once on the caller's
 * thread. `disposeClient` clears both handlers, and `links` records each connect and disconnect in
 * order.
 */
#pragma once
// An in-process MIDI service: sources with chosen ids, names and driver
// owners; a log of connections; notifications posted to a queue the test
// steps; event lists delivered on the test's own thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/midi/midi_service.h"
#include "platform/dispatch.h"

namespace zvtest {

class FakeMidiService : public audio::midi::Service {
 public:
  using ObjectRef = audio::midi::ObjectRef;
  // Where a source's driver owner is set, if anywhere.
  enum class OwnerOn { Nobody, Endpoint, Entity, Device };
  // `ownerAt` answers the owner only at the level named by `ownerOn`, so a test can put the driver
  // owner on the endpoint, entity or device and check that the lookup walks up to find it.
  struct Source {
    ObjectRef ref = 0;
    std::optional<int32_t> id;
    std::optional<std::string> name;
    OwnerOn ownerOn = OwnerOn::Nobody;
    std::string owner;
    std::optional<std::string> ownerAt(OwnerOn where) const {
      return ownerOn == where ? std::optional(owner) : std::nullopt;
    }
  };
  struct Link {
    bool connect;
    ObjectRef source;
    bool operator==(const Link&) const = default;
  };
  // A source's entity ref is its own ref plus 1000, and its device ref is the entity minus 1000
  // plus 2000. For example, source 3 has entity 1003 and device 2003, and `stringProperty`
  // subtracts the same offsets to get back to source 3.
  static constexpr ObjectRef kEntityOffset = 1000, kDeviceOffset = 2000;

  // Adds a source; it shows in the next snapshot.
  ObjectRef add(std::optional<int32_t> id, std::optional<std::string> name, OwnerOn ownerOn = OwnerOn::Nobody,
                std::string owner = {}) {
    // Refs start at 1 and only grow, so a removed source's ref is never handed out again.
    sources.push_back({nextRef, id, std::move(name), ownerOn, std::move(owner)});
    return nextRef++;
  }
  void remove(ObjectRef ref) { std::erase_if(sources, [ref](const Source& s) { return s.ref == ref; }); }
  // Posts a client notification to the queue handed in, as the platform does.
  void notify(platform::DispatchQueue& main, int32_t messageId) {
    // The handler is read when the posted task runs, not when it is posted, so a client disposed
    // before the test steps the queue hears nothing.
    main.post([this, messageId] {
      if (onNotify) onNotify(messageId);
    });
  }
  void send(std::vector<uint32_t> words, std::optional<uint32_t> wordCount = std::nullopt) {
    audio::midi::Packet packet;
    // The word count can differ from the words given, to deliver a packet whose declared length
    // does not match its contents; words past the packet's capacity are dropped.
    packet.wordCount = wordCount.value_or(static_cast<uint32_t>(words.size()));
    for (size_t i = 0; i < words.size() && i < packet.words.size(); ++i) packet.words[i] = words[i];
    if (onReceive) onReceive({packet});
  }

  int32_t createClient(std::string_view name, audio::midi::NotifyHandler handler, ObjectRef& out) override {
    // The call count and the name are recorded even when `clientStatus` makes creation fail; then
    // no handler is kept and `out` is left untouched.
    ++clientsCreated;
    clientName = name;
    if (clientStatus != 0) return clientStatus;
    onNotify = std::move(handler);
    // Fixed refs: the client is always 900 and the input port 901.
    out = 900;
    return 0;
  }
  int32_t createInputPort(ObjectRef, std::string_view name, audio::midi::ReceiveHandler handler,
                          ObjectRef& out) override {
    portName = name;
    if (portStatus != 0) return portStatus;
    onReceive = std::move(handler);
    out = 901;
    return 0;
  }
  size_t numberOfSources() override {
    // Snapshots the sources: a source removed after this call stays findable until the next
    // `numberOfSources`.
    snapshot = sources;
    return snapshot.size();
  }
  // An index past the snapshot answers ref 0.
  ObjectRef source(size_t i) override { return i < snapshot.size() ? snapshot[i].ref : 0; }
  int32_t connectSource(ObjectRef, ObjectRef s) override {
    links.push_back({true, s});
    return 0;
  }
  int32_t disconnectSource(ObjectRef, ObjectRef s) override {
    links.push_back({false, s});
    return 0;
  }
  int32_t disposeClient(ObjectRef) override {
    ++disposed;
    onNotify = nullptr;
    onReceive = nullptr;
    return 0;
  }
  std::optional<int32_t> intProperty(ObjectRef o, audio::midi::Prop p) override {
    const Source* s = find(o);
    // Only `UniqueID` is answered, and a source whose `id` is empty answers no value, as if the
    // property were unset.
    return s && p == audio::midi::Prop::UniqueID ? s->id : std::nullopt;
  }
  std::optional<std::string> stringProperty(ObjectRef o, audio::midi::Prop p) override {
    const bool owner = p == audio::midi::Prop::DriverOwner;
    // A ref that is itself a source is treated as the endpoint, before any offset is tried.
    if (const Source* s = find(o)) return owner ? s->ownerAt(OwnerOn::Endpoint) : s->name;
    // Names exist only on endpoints; only the driver owner is looked for on the entity and the
    // device.
    if (!owner) return std::nullopt;
    if (const Source* s = find(o - kEntityOffset)) return s->ownerAt(OwnerOn::Entity);
    if (const Source* s = find(o - kDeviceOffset)) return s->ownerAt(OwnerOn::Device);
    return std::nullopt;
  }
  ObjectRef entityOf(ObjectRef e) override { return e + kEntityOffset; }
  ObjectRef deviceOf(ObjectRef e) override { return e - kEntityOffset + kDeviceOffset; }

  int32_t clientStatus = 0, portStatus = 0;
  int clientsCreated = 0, disposed = 0;
  std::string clientName, portName;
  std::vector<Source> sources, snapshot;
  std::vector<Link> links;
  audio::midi::NotifyHandler onNotify;
  audio::midi::ReceiveHandler onReceive;

 private:
  // Searches `snapshot`, not `sources`, so properties follow what the module last enumerated.
  const Source* find(ObjectRef ref) const {
    for (const Source& s : snapshot) {
      if (s.ref == ref) return &s;
    }
    return nullptr;
  }
  ObjectRef nextRef = 1;
};

}  // namespace zvtest
