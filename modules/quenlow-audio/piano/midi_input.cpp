// MIDI keyboards play the sampled piano. Notes and the sustain pedal become
// piano work on the state queue; the piano stops after a spell of silence
// (idle checks dropped by midiIdleGen when a note or a plug-in comes first);
// notes and the source list are reported to JavaScript.

#include <algorithm>
#include <chrono>

#include "modules/quenlow-audio/piano/midi_input.h"

#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/piano/midi_input_manager.h"
#include "modules/quenlow-audio/piano/piano.h"

namespace {
// Silence after the last key is released, and after a source is plugged in
// with no note played, before the piano may stop.
constexpr auto kIdleAfterNotes = std::chrono::seconds(5);
constexpr auto kIdleAfterActivation = std::chrono::seconds(10);
}  // namespace

MidiInput::MidiInput(ModuleCore& core, Piano& piano, std::shared_ptr<audio::midi::Service> service)
    : core_(core), piano_(piano), midiService_(std::move(service)) {}

void MidiInput::defineFunctions(nm::ModuleDefinition& d) {
  d.function("getMidiSources", [this]() -> nm::Array { return midi ? midi->sourcesDicts() : nm::Array{}; });
  d.function("setMidiSource", [this](std::string id) {
    if (midi) midi->setSource(std::move(id));
  });
}

void MidiInput::startMidiInput() {
  platform::DispatchQueue& mainQueue = core_.mainQueue();
  auto service = midiService_ ? midiService_ : audio::midi::makeDefaultService(mainQueue);
  auto manager = std::make_shared<MidiInputManager>(std::move(service), mainQueue);
  const std::weak_ptr<void>& weak = core_.weakHold();
  manager->onNote = [this, weak](int64_t note, int64_t velocity, bool on) {
    if (const auto alive = weak.lock()) handleMidiNote(note, velocity, on);
  };
  manager->onSustain = [this, weak](bool on) {
    if (const auto alive = weak.lock()) handleMidiSustain(on);
  };
  manager->onSourcesChanged = [this, weak] {
    if (const auto alive = weak.lock()) handleMidiSourcesChanged();
  };
  midi = manager;
  midi->start();
}

void MidiInput::stopMidiInput() {
  if (midi) midi->stop();
}

void MidiInput::handleMidiNote(int64_t note, int64_t velocity, bool on) {
  core_.post([this, note, velocity, on] {
    if (on) {
      ++midiIdleGen;
      piano_.pianoNoteOnInternal(note, velocity);
      return;
    }
    piano_.pianoNoteOffLocked(note);
    if (!piano_.holdsNotes()) scheduleMidiIdleCheckLocked(kIdleAfterNotes);
  });
  core_.sendOnMain("onMidiNote", {{"note", note}, {"velocity", velocity}, {"on", on}});
}

// The pedal neither activates the piano nor postpones its idle stop.
void MidiInput::handleMidiSustain(bool on) {
  core_.postIfAlive([this, on] { piano_.pianoSustainLocked(on); });
}

void MidiInput::handleMidiSourcesChanged() {
  nm::Array list = midi ? midi->sourcesDicts() : nm::Array{};
  const bool anyConnected = std::any_of(list.begin(), list.end(), [](const nm::Value& entry) {
    const nm::Value* connected = entry.find("connected");
    return connected && *connected == nm::Value(true);
  });
  if (anyConnected) {
    core_.post([this] {
      ++midiIdleGen;
      piano_.activateLocked();
      scheduleMidiIdleCheckLocked(kIdleAfterActivation);
    });
  }
  core_.sendOnMain("onMidiSources", {{"sources", std::move(list)}});
}

void MidiInput::scheduleMidiIdleCheckLocked(platform::Duration delay) {
  core_.postAfterIfAlive(delay, [this, generation = midiIdleGen] {
    if (midiIdleGen == generation) piano_.pianoStopIfIdleInternal();
  });
}
