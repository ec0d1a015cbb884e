#pragma once
// MIDI keyboards play the piano: notes and the sustain pedal become piano
// work on the state queue, the piano stops after a spell of silence, and the
// notes and the source list are reported to JavaScript.
//
// Threads. The manager is made by the creation action and read on the
// JavaScript thread and by the destruction action; its callbacks come on its
// receive thread (notes, sustain) and on the main queue (sources);
// midiIdleGen is the state queue's.

#include <cstdint>
#include <memory>

#include "audio/midi/midi_service.h"
#include "modules/framework/nm.h"
#include "modules/quenlow-audio/core/feature_test_access.h"
#include "platform/dispatch.h"

class ModuleCore;
class Piano;
class MidiInputManager;

class MidiInput {
 public:
  // Without a service, JACK MIDI, else the ALSA sequencer.
  MidiInput(ModuleCore& core, Piano& piano, std::shared_ptr<audio::midi::Service> service);

  // "getMidiSources" and "setMidiSource".
  void defineFunctions(nm::ModuleDefinition& d);

  // The creation action's step: makes the manager and starts it.
  void startMidiInput();
  // The destruction action's step: stops the manager, which stays.
  void stopMidiInput();

 private:
  friend struct FeatureTestAccess;

  void handleMidiNote(int64_t note, int64_t velocity, bool on);
  void handleMidiSustain(bool on);
  void handleMidiSourcesChanged();
  // Stops the piano after `delay` unless a note or an activation bumps
  // midiIdleGen first.
  void scheduleMidiIdleCheckLocked(platform::Duration delay);

  ModuleCore& core_;
  Piano& piano_;
  std::shared_ptr<audio::midi::Service> midiService_;
  std::shared_ptr<MidiInputManager> midi;
  int64_t midiIdleGen = 0;
};
