#pragma once
// The audio session as JavaScript and the features see it: the route and
// the inputs, the preferred input, the score-audio switch and measurement
// mode; and the observers of the session's and the engine's notifications
// with the one recovery they lead to, which brings back the session and the
// engine, then whatever was running, through each feature's own function.
//
// Threads. The observers run on the thread that posts their notification,
// only read the session and post work; the recovery and the switches run on
// the state queue; the route and inputs are read on whatever thread asks.

#include <string>

#include "audio/devices/audio_session.h"
#include "modules/framework/nm.h"
#include "platform/notification_center.h"

class ModuleCore;
class InputTap;
class Metronome;
class Piano;
class Transport;

class Session {
 public:
  Session(ModuleCore& core, InputTap& inputTap, Metronome& metronome, Transport& transport, Piano& piano);

  // "setScoreAudioActive".
  void defineScoreAudioFunctions(nm::ModuleDefinition& d);
  // "setMeasurementMode".
  void defineMeasurementFunctions(nm::ModuleDefinition& d);
  // "getReportedLatencyMs", "getRoute", "getInputs" and "setPreferredInput".
  void defineRouteFunctions(nm::ModuleDefinition& d);

  // The creation action's observers, each holding the module weakly.
  void observeRouteChanges();
  void observeInterruptions();
  void observeConfigurationChange();
  void observeMediaServicesReset();

  // Posts the recovery to the state queue; any thread. It never sends an
  // event and never changes a running flag.
  void resumeAfterInterruption();

  // Only the first output counts, whatever follows it.
  nm::Object routeDict() const;
  nm::Array inputsList() const;
  static std::string inputTypeLabel(audio::PortType type);

 private:
  void handleRouteChange(const platform::Notification& n);
  void handleInterruption(const platform::Notification& n);
  void handleConfigurationChange();
  void handleMediaServicesReset();
  void resumeAfterInterruptionLocked();
  void setPreferredInputInternal(std::string uid);
  void setScoreAudioActiveLocked(bool active);

  ModuleCore& core_;
  InputTap& inputTap_;
  Metronome& metronome_;
  Transport& transport_;
  Piano& piano_;
};
