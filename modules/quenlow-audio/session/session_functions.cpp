// The session functions JavaScript calls: "setScoreAudioActive",
// "getReportedLatencyMs", "getRoute", "getInputs" and "setPreferredInput".

#include "modules/quenlow-audio/quenlow_audio_module.h"

void QuenlowAudioModule::defineScoreAudioFunctions(nm::ModuleDefinition& d) {
  d.function("setScoreAudioActive", [this](bool active) {
    core_.stateQueue().post([self = shared_from_this(), active] { self->setScoreAudioActiveLocked(active); });
  });
}

void QuenlowAudioModule::defineRouteFunctions(nm::ModuleDefinition& d) {
  d.function("getReportedLatencyMs", [this]() -> double { return core_.reportedLatencyMs(); });
  d.function("getRoute", [this]() -> nm::Object { return routeDict(); });
  d.function("getInputs", [this]() -> nm::Array { return inputsList(); });
  d.function("setPreferredInput", [this](std::string uid) { setPreferredInputInternal(std::move(uid)); });
}

// Straight on the session, past configureSession: a score's sound may play
// beside other audio while nothing of ours runs.
void QuenlowAudioModule::setScoreAudioActiveLocked(bool active) {
  if (active) {
    core_.session().setCategory(audio::SessionCategory::Playback, core_.session().mode(), audio::SessionOptions::MixWithOthers);
    core_.session().setActive(true);
    return;
  }
  if (activity().needsEngine()) return;
  core_.session().setActive(false, audio::SetActiveOptions::NotifyOthersOnDeactivation);
}

// The uid is only ever compared with the inputs the session lists: the port
// handed on is the session's own.
void QuenlowAudioModule::setPreferredInputInternal(std::string uid) {
  core_.stateQueue().post([self = shared_from_this(), uid = std::move(uid)] {
    if (uid.empty()) {
      self->core_.session().setPreferredInput(std::nullopt);
    } else {
      for (const audio::PortDescription& port : self->core_.session().availableInputs()) {
        if (port.uid != uid) continue;
        self->core_.session().setPreferredInput(port);
        break;
      }
    }
    // Held strongly: the route reaches JavaScript even if the module is being released.
    self->mainQueue().post([self, route = self->routeDict()] { self->sendEvent("onRoute", route); });
  });
}
