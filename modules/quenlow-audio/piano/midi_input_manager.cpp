/*
 * Runs one MIDI input for the piano on top of an audio::midi::Service. start, stop and setSource
 * only post work to the main queue, where the client and its input port are made, sources are
 * connected according to selectedId, and service notifications re-apply the selection or rebuild
 * everything after the server goes away. Event lists arrive through receive on the service's
 * thread and are decoded into onNote and onSustain calls. The source list is built on the main
 * queue and copied into cachedDicts under cacheLock, so sourcesDicts can answer from other
 * threads. Weak pointers and connectGen keep callbacks and delayed retries from acting after
 * destruction or stop.
 */
#include "modules/quenlow-audio/piano/midi_input_manager.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/dispatch.h"
#include "platform/system_log.h"

using audio::midi::ObjectRef;
using audio::midi::Prop;

namespace {
// Sources owned by this driver, or whose display name starts with this prefix, are left out of the
// list and never connected.
constexpr const char* kNetworkDriver = "com.apple.AppleMIDIRTPDriver";
constexpr const char* kNetworkNamePrefix = "Network Session";
// Used as the name when a source has no display name or an empty one.
constexpr const char* kUnnamedSource = "MIDI device";
// The sustain pedal controller in MIDI 1.0; values 64 and up count as pressed.
constexpr uint32_t kSustainController = 64;
// While no MIDI server answers, it is looked for again this often.
constexpr auto kServerRetry = std::chrono::seconds(2);
}  // namespace

MidiInputManager::MidiInputManager(std::shared_ptr<audio::midi::Service> service, platform::DispatchQueue& mainQueue)
    : service_(std::move(service)), mainQueue_(mainQueue) {}

void MidiInputManager::start() {
  // Capturing shared_from_this keeps the manager alive until the posted work runs, so the manager
  // must already be owned by a shared_ptr.
  mainQueue_.post([self = shared_from_this()] { self->startOnMain(); });
}

void MidiInputManager::stop() {
  mainQueue_.post([self = shared_from_this()] { self->stopOnMain(); });
}

void MidiInputManager::setSource(std::string id) {
  mainQueue_.post([self = shared_from_this(), id = std::move(id)] {
    // Choosing the same id again still reconnects and reports; an empty id means every source.
    self->selectedId = id;
    self->applySelection();
    if (self->onSourcesChanged) self->onSourcesChanged();
  });
}

nm::Array MidiInputManager::sourcesDicts() {
  // On the main queue the list is rebuilt and cached; from any other thread the last cached copy
  // is returned, which is empty until a first build.
  if (mainQueue_.isCurrent()) {
    nm::Array list = sourcesDictsOnMain();
    storeCache(list);
    return list;
  }
  std::lock_guard lock(cacheLock);
  return cachedDicts;
}

// A failed set-up leaves `started` set: MIDI input stays off until stop(),
// unless it failed for want of a server.
void MidiInputManager::startOnMain() {
  // A second start does nothing until stop clears `started`.
  if (started) return;
  started = true;
  connectOnMain(false);
}

// Makes the client and its port and connects the sources. With no server it
// says so once for each absence and tries again later; `report` tells
// onSourcesChanged of the sources found.
void MidiInputManager::connectOnMain(bool report) {
  // The callbacks hold only a weak pointer, so the service does not keep the manager alive, and
  // once it is gone they do nothing.
  const std::weak_ptr<MidiInputManager> weak = weak_from_this();
  const int32_t clientStatus = service_->createClient(
      kClientName,
      [weak](int32_t messageId) {
        if (auto self = weak.lock()) self->handleNotification(messageId);
      },
      client);
  if (clientStatus != 0) {
    client = 0;
    const bool noServer = clientStatus == audio::midi::kNoServer;
    // Every failure is logged except a repeated no-server failure, so a server missing across many
    // retries is logged once until one answers.
    if (!noServer || !serverMissing) {
      platform::logSystem("[QuenlowAudio] MIDI client create failed: " + std::to_string(clientStatus));
      if (noServer) {
        platform::logSystem("[QuenlowAudio] MIDI input needs a JACK server or the ALSA sequencer; neither is available");
      }
    }
    serverMissing = noServer;
    // Only a missing server is retried; any other failure leaves `started` set and input off.
    if (noServer) retryLater();
    return;
  }
  serverMissing = false;
  const int32_t portStatus = service_->createInputPort(
      client, kPortName,
      [weak](const audio::midi::EventList& list) {
        if (auto self = weak.lock()) self->receive(list);
      },
      port);
  // With port left at 0, applySelection returns at once, so no source gets connected.
  if (portStatus != 0) {
    port = 0;
    platform::logSystem("[QuenlowAudio] MIDI port create failed: " + std::to_string(portStatus));
    return;
  }
  applySelection();
  // startOnMain and serverGone pass false; a retry passes true so JavaScript learns of the sources
  // once a server appears.
  if (report && onSourcesChanged) onSourcesChanged();
}

void MidiInputManager::retryLater() {
  // The retry runs only if still started, still without a client and with the same connectGen, so
  // a retry from before a stop does nothing even after a new start.
  mainQueue_.postAfter(kServerRetry, [weak = weak_from_this(), generation = connectGen] {
    auto self = weak.lock();
    if (self && self->started && self->client == 0 && self->connectGen == generation) self->connectOnMain(true);
  });
}

void MidiInputManager::stopOnMain() {
  if (!started) return;
  started = false;
  ++connectGen;
  dropClient();
}

void MidiInputManager::dropClient() {
  // Emptying `connected` makes the next applySelection connect every wanted source afresh.
  connected.clear();
  if (client != 0) service_->disposeClient(client);
  client = 0;
  port = 0;
}

// What was connected went with the server. The sources are reported as the
// next server has them, or as none.
void MidiInputManager::serverGone() {
  // Ignored when stopped or with no client, as while the server is already missing.
  if (!started || client == 0) return;
  dropClient();
  connectOnMain(false);
  // A failed reconnect leaves the cache untouched by applySelection, so it is rebuilt here with
  // `connected` empty and no source shown as connected.
  if (port == 0) storeCache(sourcesDictsOnMain());
  if (onSourcesChanged) onSourcesChanged();
}

void MidiInputManager::handleNotification(int32_t messageId) {
  if (messageId == audio::midi::kServerGone) {
    serverGone();
    return;
  }
  if (messageId != audio::midi::kSetupChanged && messageId != audio::midi::kObjectAdded &&
      messageId != audio::midi::kObjectRemoved) {
    return;
  }
  applySelection();
  if (onSourcesChanged) onSourcesChanged();
}

void MidiInputManager::applySelection() {
  if (!started || port == 0) return;
  // Wanted sources are the listable ones matching selectedId, or all of them when it is empty; an
  // id matching none leaves nothing connected.
  std::set<ObjectRef> wanted;
  const size_t count = service_->numberOfSources();
  for (size_t i = 0; i < count; ++i) {
    const ObjectRef endpoint = service_->source(i);
    if (!listable(endpoint)) continue;
    if (selectedId.empty() || uniqueIdText(endpoint) == selectedId) wanted.insert(endpoint);
  }
  // Sources no longer wanted are disconnected first, then newly wanted ones connected, and
  // `connected` becomes exactly the wanted set.
  for (ObjectRef endpoint : connected) {
    if (!wanted.contains(endpoint)) service_->disconnectSource(port, endpoint);
  }
  for (ObjectRef endpoint : wanted) {
    if (!connected.contains(endpoint)) service_->connectSource(port, endpoint);
  }
  connected = std::move(wanted);
  storeCache(sourcesDictsOnMain());
}

// Words are read in order, at most 64 per packet; messages other than MIDI
// 1.0 channel voice are stepped over by their size.
void MidiInputManager::receive(const audio::midi::EventList& list) {
  for (const audio::midi::Packet& packet : list) {
    // The word count is capped at kMaxPacketWords, so a larger count cannot index past the
    // packet's words.
    const size_t n = std::min<size_t>(packet.wordCount, audio::midi::kMaxPacketWords);
    size_t i = 0;
    while (i < n) {
      const uint32_t word = packet.words[i];
      // The top four bits give the Universal MIDI Packet message type: 2 is a one-word MIDI 1.0
      // channel voice message, 3 and 4 span two words, 5 spans four, others are taken as one word.
      switch (word >> 28) {
        case 3:
        case 4:
          i += 2;
          break;
        case 5:
          i += 4;
          break;
        case 2:
          decodeChannelVoice(word);
          i += 1;
          break;
        default:
          i += 1;
      }
    }
  }
}

// Group and channel play the one piano alike, so they are not looked at.
void MidiInputManager::decodeChannelVoice(uint32_t word) {
  // Status comes from bits 20 to 23, the note or controller number from bits 8 to 14, the value
  // from bits 0 to 6; for example 0x20903C64 gives status 9, number 60, value 100, so onNote(60,
  // 100, true).
  const uint32_t status = (word >> 20) & 0xF;
  const auto number = static_cast<int64_t>((word >> 8) & 0x7F);
  const auto value = static_cast<int64_t>(word & 0x7F);
  if (status == 0x8) {
    if (onNote) onNote(number, value, false);
  } else if (status == 0x9) {
    // A note-on with velocity 0 is reported as a note-off, as MIDI 1.0 defines.
    if (onNote) onNote(number, value, value != 0);
  } else if (status == 0xB && number == kSustainController) {
    if (onSustain) onSustain(value >= 64);
  }
}

nm::Array MidiInputManager::sourcesDictsOnMain() {
  nm::Array list;
  const size_t count = service_->numberOfSources();
  for (size_t i = 0; i < count; ++i) {
    const ObjectRef endpoint = service_->source(i);
    if (!listable(endpoint)) continue;
    // The id is the source's unique id as decimal text, the form setSource compares against.
    list.push_back(nm::Object{{"id", uniqueIdText(endpoint)},
                              {"name", displayName(endpoint)},
                              {"connected", connected.contains(endpoint)}});
  }
  return list;
}

void MidiInputManager::storeCache(nm::Array list) {
  std::lock_guard lock(cacheLock);
  cachedDicts = std::move(list);
}

bool MidiInputManager::listable(ObjectRef endpoint) { return endpoint != 0 && !isNetworkSession(endpoint); }

std::string MidiInputManager::uniqueIdText(ObjectRef endpoint) {
  // A source without a unique id gets "0".
  return std::to_string(service_->intProperty(endpoint, Prop::UniqueID).value_or(0));
}

std::string MidiInputManager::displayName(ObjectRef endpoint) {
  const auto name = service_->stringProperty(endpoint, Prop::DisplayName);
  return name && !name->empty() ? *name : kUnnamedSource;
}

bool MidiInputManager::isNetworkSession(ObjectRef endpoint) {
  const ObjectRef entity = service_->entityOf(endpoint);
  const ObjectRef device = entity != 0 ? service_->deviceOf(entity) : 0;
  for (ObjectRef object : {endpoint, entity, device}) {
    // The driver owner is checked on the endpoint, its entity and its device; a zero entity means
    // no device is looked up.
    if (object != 0 && service_->stringProperty(object, Prop::DriverOwner) == kNetworkDriver) return true;
  }
  return displayName(endpoint).starts_with(kNetworkNamePrefix);
}
