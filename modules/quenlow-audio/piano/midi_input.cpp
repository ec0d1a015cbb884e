// MIDI keyboards play the sampled piano. Notes and the sustain pedal become
// piano work on the state queue; the piano stops after a spell of silence
// (idle checks dropped by midiIdleGen when a note or a plug-in comes first);
// notes and the source list are reported to JavaScript.

#include <algorithm>
#include <chrono>

#include "modules/quenlow-audio/piano/midi_input_manager.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"

namespace {
// Silence after the last key is released, and after a source is plugged in
// with no note played, before the piano may stop.
constexpr auto kIdleAfterNotes = std::chrono::seconds(5);
constexpr auto kIdleAfterActivation = std::chrono::seconds(10);
}  // namespace

void QuenlowAudioModule::defineMidiFunctions(nm::ModuleDefinition& d) {
  d.function("getMidiSources", [this]() -> nm::Array { return midi ? midi->sourcesDicts() : nm::Array{}; });
  d.function("setMidiSource", [this](std::string id) {
    if (midi) midi->setSource(std::move(id));
  });
}

void QuenlowAudioModule::startMidiInput() {
  auto service = midiService_ ? midiService_ : audio::midi::makeDefaultService(mainQueue());
  auto manager = std::make_shared<MidiInputManager>(std::move(service), mainQueue());
  const std::weak_ptr<QuenlowAudioModule> weak = weak_from_this();
  manager->onNote = [weak](int64_t note, int64_t velocity, bool on) {
    if (auto self = weak.lock()) self->handleMidiNote(note, velocity, on);
  };
  manager->onSustain = [weak](bool on) {
    if (auto self = weak.lock()) self->handleMidiSustain(on);
  };
  manager->onSourcesChanged = [weak] {
    if (auto self = weak.lock()) self->handleMidiSourcesChanged();
  };
  midi = manager;
  midi->start();
}

void QuenlowAudioModule::handleMidiNote(int64_t note, int64_t velocity, bool on) {
  auto self = shared_from_this();
  queue->post([self, note, velocity, on] {
    if (on) {
      ++self->midiIdleGen;
      self->pianoNoteOnInternal(note, velocity);
      return;
    }
    self->pianoNoteOffLocked(note);
    if (self->pianoHeld.empty()) self->scheduleMidiIdleCheckLocked(kIdleAfterNotes);
  });
  mainQueue().post([self, body = nm::Object{{"note", note}, {"velocity", velocity}, {"on", on}}] {
    self->sendEvent("onMidiNote", body);
  });
}

// The pedal neither activates the piano nor postpones its idle stop.
void QuenlowAudioModule::handleMidiSustain(bool on) {
  queue->post([weak = weak_from_this(), on] {
    if (auto self = weak.lock()) self->pianoSustainLocked(on);
  });
}

void QuenlowAudioModule::handleMidiSourcesChanged() {
  auto self = shared_from_this();
  nm::Array list = midi ? midi->sourcesDicts() : nm::Array{};
  const bool anyConnected = std::any_of(list.begin(), list.end(), [](const nm::Value& entry) {
    const nm::Value* connected = entry.find("connected");
    return connected && *connected == nm::Value(true);
  });
  if (anyConnected) {
    queue->post([self] {
      ++self->midiIdleGen;
      self->pianoActive = true;
      self->ensureEngineStarted();
      self->loadPianoSoundbankIfNeeded();
      self->scheduleMidiIdleCheckLocked(kIdleAfterActivation);
    });
  }
  mainQueue().post([self, body = nm::Object{{"sources", std::move(list)}}] { self->sendEvent("onMidiSources", body); });
}

void QuenlowAudioModule::scheduleMidiIdleCheckLocked(platform::Duration delay) {
  queue->postAfter(delay, [weak = weak_from_this(), generation = midiIdleGen] {
    auto self = weak.lock();
    if (self && self->midiIdleGen == generation) self->pianoStopIfIdleInternal();
  });
}
