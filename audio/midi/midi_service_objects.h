#pragma once
// What a MIDI service keeps of the objects it hands out: its clients with
// their input ports; one reference for each object it names (a source, or
// the client that owns one) for the service's life, so that a source that
// comes back keeps its reference; and the last snapshot of the sources.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/midi/midi_service.h"
#include "audio/midi/midi_stable_id.h"

namespace audio::midi {

enum class NamedKind { Port, Client };

// `Info` is what the service remembers of a named object besides its name.
template <class Client, class Info>
class ServiceObjects {
 public:
  struct Named {
    NamedKind kind;
    std::string identity;
    Info info{};
  };

  ObjectRef addClient(std::shared_ptr<Client> client) {
    const ObjectRef ref = next_++;
    clients_[ref] = std::move(client);
    return ref;
  }
  Client* client(ObjectRef ref) const {
    const auto it = clients_.find(ref);
    return it == clients_.end() ? nullptr : it->second.get();
  }
  const std::map<ObjectRef, std::shared_ptr<Client>>& clients() const { return clients_; }

  ObjectRef addPort(ObjectRef client) {
    const ObjectRef ref = next_++;
    portClients_[ref] = client;
    return ref;
  }
  Client* portOwner(ObjectRef port) const {
    const auto it = portClients_.find(port);
    return it == portClients_.end() ? nullptr : client(it->second);
  }

  // Drops the client with its ports; false when there is no such client.
  bool dispose(ObjectRef clientRef) {
    if (!clients_.erase(clientRef)) return false;
    std::erase_if(portClients_, [clientRef](const auto& entry) { return entry.second == clientRef; });
    return true;
  }

  ObjectRef refFor(NamedKind kind, const std::string& identity) {
    const auto key = std::make_pair(kind, identity);
    const auto it = refs_.find(key);
    if (it != refs_.end()) return it->second;
    const ObjectRef ref = next_++;
    refs_[key] = ref;
    named_[ref] = Named{kind, identity};
    return ref;
  }
  Named* find(ObjectRef ref) {
    const auto it = named_.find(ref);
    return it == named_.end() ? nullptr : &it->second;
  }
  std::optional<int32_t> uniqueId(ObjectRef ref) {
    const Named* named = find(ref);
    return named ? std::optional(stableId(named->identity)) : std::nullopt;
  }

  std::vector<ObjectRef>& sources() { return sources_; }
  ObjectRef source(size_t index) const { return index < sources_.size() ? sources_[index] : 0; }

 private:
  ObjectRef next_ = 1;
  std::map<ObjectRef, std::shared_ptr<Client>> clients_;
  std::map<ObjectRef, ObjectRef> portClients_;  // input port → its client
  std::map<std::pair<NamedKind, std::string>, ObjectRef> refs_;
  std::map<ObjectRef, Named> named_;
  std::vector<ObjectRef> sources_;
};

}  // namespace audio::midi
