#pragma once
// The one native object behind the JavaScript module "QuenlowAudio": the
// core the features run on, the features, and the module definition that
// hands their functions to JavaScript.

#include <memory>

#include "audio/pcm_buffer.h"
#include "modules/framework/nm.h"
#include "modules/quenlow-audio/calibration/calibration.h"
#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/core/quenlow_audio_environment.h"
#include "modules/quenlow-audio/desktop/desktop_services.h"
#include "modules/quenlow-audio/metronome/count_in.h"
#include "modules/quenlow-audio/metronome/groove.h"
#include "modules/quenlow-audio/metronome/metronome.h"
#include "modules/quenlow-audio/piano/midi_input.h"
#include "modules/quenlow-audio/piano/piano.h"
#include "modules/quenlow-audio/recording/input_tap.h"
#include "modules/quenlow-audio/recording/recorder.h"
#include "modules/quenlow-audio/remote/remote_commands.h"
#include "modules/quenlow-audio/session/session.h"
#include "modules/quenlow-audio/transport/transport.h"
#include "modules/quenlow-audio/tuner/tuner.h"
#include "platform/dispatch.h"

class QuenlowAudioModule : public nm::Module {
 public:
  using Buffer = audio::BufferRef;

  static std::shared_ptr<QuenlowAudioModule> make(std::weak_ptr<nm::HostContext> context,
                                                  QuenlowAudioEnvironment environment = {});
  QuenlowAudioModule(std::weak_ptr<nm::HostContext> context, QuenlowAudioEnvironment environment);
  ~QuenlowAudioModule() override;

  nm::ModuleDefinition definition() override;

  // Creation and destruction actions.
  void handleModuleCreate();
  void handleModuleDestroy();

  // The core and the features.
  ModuleCore& core() { return core_; }
  Metronome& metronome() { return metronome_; }
  CountIn& countIn() { return countIn_; }
  Groove& groove() { return groove_; }
  Piano& piano() { return piano_; }
  MidiInput& midiInput() { return midi_; }
  Transport& transport() { return transport_; }
  InputTap& inputTap() { return inputTap_; }
  Recorder& recorder() { return recorder_; }
  Tuner& tuner() { return tuner_; }
  Calibration& calibration() { return calibration_; }
  Session& session() { return session_; }
  platform::DispatchQueue& stateQueue() const { return core_.stateQueue(); }

  // The tap's block, on the audio input thread: each buffer to the features that listen.
  void handleInputBuffer(const audio::PCMBuffer& buffer, const audio::AudioTime& when);

 private:
  FeatureActivity activity() const;

  QuenlowViewFactories viewFactories_;

  ModuleCore core_;
  CountIn countIn_;
  Groove groove_;
  Piano piano_;
  Metronome metronome_;
  MidiInput midi_;
  Transport transport_;
  InputTap inputTap_;
  Recorder recorder_;
  Tuner tuner_;
  Calibration calibration_;
  Session session_;
  RemoteCommands remote_;
  DesktopServices desktop_;
};
