// The session functions JavaScript calls: "setScoreAudioActive",
// "setMeasurementMode", "getReportedLatencyMs", "getRoute", "getInputs" and
// "setPreferredInput".

#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/session/session.h"

Session::Session(ModuleCore& core, InputTap& inputTap, Metronome& metronome, Transport& transport, Piano& piano)
    : core_(core), inputTap_(inputTap), metronome_(metronome), transport_(transport), piano_(piano) {}

void Session::defineScoreAudioFunctions(nm::ModuleDefinition& d) {
  d.function("setScoreAudioActive", [this](bool active) {
    core_.post([this, active] { setScoreAudioActiveLocked(active); });
  });
}

void Session::defineMeasurementFunctions(nm::ModuleDefinition& d) {
  d.function("setMeasurementMode", [this](bool on) {
    core_.post([this, on] { core_.setMeasurementModeLocked(on); });
  });
}

void Session::defineRouteFunctions(nm::ModuleDefinition& d) {
  d.function("getReportedLatencyMs", [this]() -> double { return core_.reportedLatencyMs(); });
  d.function("getRoute", [this]() -> nm::Object { return routeDict(); });
  d.function("getInputs", [this]() -> nm::Array { return inputsList(); });
  d.function("setPreferredInput", [this](std::string uid) { setPreferredInputInternal(std::move(uid)); });
}

// Straight on the session, past configureSession: a score's sound may play
// beside other audio while nothing of ours runs.
void Session::setScoreAudioActiveLocked(bool active) {
  if (active) {
    audio::AudioSession& session = core_.session();
    session.setCategory(audio::SessionCategory::Playback, session.mode(), audio::SessionOptions::MixWithOthers);
    session.setActive(true);
    return;
  }
  if (core_.activity().needsEngine()) return;
  core_.session().setActive(false, audio::SetActiveOptions::NotifyOthersOnDeactivation);
}

// The uid is only ever compared with the inputs the session lists: the port
// handed on is the session's own.
void Session::setPreferredInputInternal(std::string uid) {
  core_.post([this, uid = std::move(uid)] {
    audio::AudioSession& session = core_.session();
    if (uid.empty()) {
      session.setPreferredInput(std::nullopt);
    } else {
      for (const audio::PortDescription& port : session.availableInputs()) {
        if (port.uid != uid) continue;
        session.setPreferredInput(port);
        break;
      }
    }
    // Held strongly: the route reaches JavaScript even if the module is being released.
    core_.sendOnMain("onRoute", routeDict());
  });
}
