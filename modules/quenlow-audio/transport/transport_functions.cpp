// The transport's JavaScript functions and the operations they call, each
// of which posts its work to the state queue holding the module strongly.

#include "modules/quenlow-audio/quenlow_audio_module.h"

void QuenlowAudioModule::loadPlayerTrackInternal(int64_t slot, std::string path, nm::Promise promise) {
  core_.stateQueue().post([self = shared_from_this(), slot, path = std::move(path), promise] {
    promise.resolve(self->loadPlayerTrackLocked(slot, path));
  });
}

void QuenlowAudioModule::clearPlayerTrackInternal(int64_t slot) {
  core_.stateQueue().post([self = shared_from_this(), slot] { self->clearPlayerTrackLocked(slot); });
}

void QuenlowAudioModule::setTrackOffsetInternal(int64_t slot, double seconds) {
  core_.stateQueue().post([self = shared_from_this(), slot, seconds] { self->setTrackOffsetLocked(slot, seconds); });
}

void QuenlowAudioModule::setTrackVolumeInternal(int64_t slot, double volume) {
  core_.stateQueue().post([self = shared_from_this(), slot, volume] { self->setTrackVolumeLocked(slot, volume); });
}

void QuenlowAudioModule::playTransportInternal() {
  core_.stateQueue().post([self = shared_from_this()] { self->playTransportLocked(); });
}

void QuenlowAudioModule::pauseTransportInternal() {
  core_.stateQueue().post([self = shared_from_this()] { self->pauseTransportLocked(); });
}

void QuenlowAudioModule::stopTransportInternal() {
  core_.stateQueue().post([self = shared_from_this()] {
    self->stopTransportInternalSync();
    self->emitTransport(0);
  });
}

void QuenlowAudioModule::seekTransportInternal(double seconds) {
  core_.stateQueue().post([self = shared_from_this(), seconds] { self->seekTransportLocked(seconds); });
}

void QuenlowAudioModule::setPlayerRateInternal(double rate) {
  core_.stateQueue().post([self = shared_from_this(), rate] { self->setPlayerRateLocked(rate); });
}

void QuenlowAudioModule::setPitchSemitonesInternal(double semitones) {
  core_.stateQueue().post([self = shared_from_this(), semitones] { self->setPitchLocked(semitones, self->pitchCents); });
}

void QuenlowAudioModule::setPitchCentsInternal(double cents) {
  core_.stateQueue().post([self = shared_from_this(), cents] { self->setPitchLocked(self->pitchSemitones, cents); });
}

void QuenlowAudioModule::setLoopInternal(double start, double end, bool enabled) {
  core_.stateQueue().post([self = shared_from_this(), start, end, enabled] { self->setLoopLocked(start, end, enabled); });
}

void QuenlowAudioModule::setLoopEnabledInternal(bool enabled) {
  core_.stateQueue().post([self = shared_from_this(), enabled] { self->setLoopEnabledLocked(enabled); });
}

void QuenlowAudioModule::defineTransportFunctions(nm::ModuleDefinition& d) {
  d.asyncFunction("loadPlayerTrack", [this](int64_t slot, std::string path, nm::Promise promise) {
    loadPlayerTrackInternal(slot, std::move(path), std::move(promise));
  });
  d.function("clearPlayerTrack", [this](int64_t slot) { clearPlayerTrackInternal(slot); });
  d.function("setTrackOffset", [this](int64_t slot, double seconds) { setTrackOffsetInternal(slot, seconds); });
  d.function("setTrackVolume", [this](int64_t slot, double volume) { setTrackVolumeInternal(slot, volume); });
  d.function("playTransport", [this] { playTransportInternal(); });
  d.function("pauseTransport", [this] { pauseTransportInternal(); });
  d.function("stopTransport", [this] { stopTransportInternal(); });
  d.function("seekTransport", [this](double seconds) { seekTransportInternal(seconds); });
  d.function("setPlayerRate", [this](double rate) { setPlayerRateInternal(rate); });
  d.function("setPitchSemitones", [this](double semitones) { setPitchSemitonesInternal(semitones); });
  d.function("setPitchCents", [this](double cents) { setPitchCentsInternal(cents); });
  d.function("setLoop", [this](double start, double end, bool enabled) { setLoopInternal(start, end, enabled); });
  d.function("setLoopEnabled", [this](bool enabled) { setLoopEnabledInternal(enabled); });
}
