// The transport's JavaScript functions and the operations they call, each
// of which posts its work to the state queue holding the module strongly.

#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/transport/transport.h"

// The work item owns the moved path, and the promise resolves on the state queue with the double
// that loadPlayerTrackLocked returns, so JavaScript hears back only after the load ran there.
void Transport::loadPlayerTrackInternal(int64_t slot, std::string path, nm::Promise promise) {
  core_.post([this, slot, path = std::move(path), promise] {
    promise.resolve(loadPlayerTrackLocked(slot, path));
  });
}

void Transport::clearPlayerTrackInternal(int64_t slot) {
  core_.post([this, slot] { clearPlayerTrackLocked(slot); });
}

void Transport::setTrackOffsetInternal(int64_t slot, double seconds) {
  core_.post([this, slot, seconds] { setTrackOffsetLocked(slot, seconds); });
}

void Transport::setTrackVolumeInternal(int64_t slot, double volume) {
  core_.post([this, slot, volume] { setTrackVolumeLocked(slot, volume); });
}

void Transport::playTransportInternal() {
  core_.post([this] { playTransportLocked(); });
}

void Transport::pauseTransportInternal() {
  core_.post([this] { pauseTransportLocked(); });
}

void Transport::stopTransportInternal() {
  // The stop runs first and position 0 is emitted after it within the same work item, so listeners
  // see the reset only once the stop has taken effect.
  core_.post([this] {
    stopTransportInternalSync();
    emitTransport(0);
  });
}

void Transport::seekTransportInternal(double seconds) {
  core_.post([this, seconds] { seekTransportLocked(seconds); });
}

void Transport::setPlayerRateInternal(double rate) {
  core_.post([this, rate] { setPlayerRateLocked(rate); });
}

// The cents value is read when this work runs on the state queue, not when it is posted, so it
// reflects every pitch change posted before; setPitchCentsInternal does the same for semitones.
void Transport::setPitchSemitonesInternal(double semitones) {
  core_.post([this, semitones] { setPitchLocked(semitones, pitchCents); });
}

void Transport::setPitchCentsInternal(double cents) {
  core_.post([this, cents] { setPitchLocked(pitchSemitones, cents); });
}

void Transport::setLoopInternal(double start, double end, bool enabled) {
  core_.post([this, start, end, enabled] { setLoopLocked(start, end, enabled); });
}

void Transport::setLoopEnabledInternal(bool enabled) {
  core_.post([this, enabled] { setLoopEnabledLocked(enabled); });
}

// Each row forwards its arguments unchanged to an Internal method and returns at once; only
// loadPlayerTrack reports back, through its promise, and the other rows give JavaScript no result.
void Transport::defineTransportFunctions(nm::ModuleDefinition& d) {
  d.asyncFunction("loadPlayerTrack", [this](int64_t slot, std::string path, nm::Promise promise) {
    loadPlayerTrackInternal(slot, std::move(path), std::move(promise));
  });
  // The slot is not checked here; on the state queue slot 0 is track A and any other number,
  // negative ones included, is track B.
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
