#pragma once
// One MIDI client with one input port: connects every source, or the one
// the user chose, leaving network sessions out; decodes MIDI 1.0 notes and
// the sustain pedal; keeps the source list that JavaScript reads. While no
// MIDI server answers, and after one went away, it keeps looking for one.
//
// Threads. Set-up, selection, connections and the list are made on the main
// queue; notes arrive on the service's receive thread; sourcesDicts answers
// on any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "audio/midi/midi_service.h"
#include "modules/framework/nm.h"

namespace platform {
class DispatchQueue;
}

class MidiInputManager : public std::enable_shared_from_this<MidiInputManager> {
 public:
  static constexpr const char* kClientName = "Arbelune";
  static constexpr const char* kPortName = "Arbelune-in";

  MidiInputManager(std::shared_ptr<audio::midi::Service> service, platform::DispatchQueue& mainQueue);

  // Set once before start(); called on the receive thread (notes, sustain)
  // and on the main queue (sources changed).
  std::function<void(int64_t note, int64_t velocity, bool on)> onNote;
  std::function<void(bool on)> onSustain;
  std::function<void()> onSourcesChanged;

  // Each posts its work to the main queue and returns.
  void start();
  void stop();
  void setSource(std::string id);

  // {"id", "name", "connected"} for each source: built afresh on the main
  // queue, elsewhere as last built there.
  nm::Array sourcesDicts();

 private:
  void startOnMain();
  void connectOnMain(bool report);
  void retryLater();
  void stopOnMain();
  void dropClient();
  void serverGone();
  void handleNotification(int32_t messageId);
  void applySelection();
  void receive(const audio::midi::EventList& list);
  void decodeChannelVoice(uint32_t word);
  nm::Array sourcesDictsOnMain();
  void storeCache(nm::Array list);
  bool listable(audio::midi::ObjectRef endpoint);
  std::string uniqueIdText(audio::midi::ObjectRef endpoint);
  std::string displayName(audio::midi::ObjectRef endpoint);
  bool isNetworkSession(audio::midi::ObjectRef endpoint);

  std::shared_ptr<audio::midi::Service> service_;
  platform::DispatchQueue& mainQueue_;
  // Main queue only.
  audio::midi::ObjectRef client = 0;
  audio::midi::ObjectRef port = 0;
  bool started = false;
  std::string selectedId;  // empty: every source
  std::set<audio::midi::ObjectRef> connected;
  bool serverMissing = false;  // said so in the log; cleared when a server answers
  uint64_t connectGen = 0;     // bumped by stop: older retries do nothing
  // Any thread.
  std::mutex cacheLock;
  nm::Array cachedDicts;  // under cacheLock
};
