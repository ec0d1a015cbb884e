// The two-track transport: tracks A and B on one timeline, each with its own
// offset and volume, sharing one rate and pitch through a time-pitch unit in
// front of each. Everything here runs on the state queue; the position
// follows the host clock alone, never the audio nodes.

#include <chrono>
#include <cmath>

#include "audio/files/audio_file_reader.h"
#include "audio/files/stereo_downmix_reader.h"
#include "audio/graph/time_pitch_node.h"
#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/transport/transport.h"
#include "modules/quenlow-audio/transport/transport_timeline.h"
#include "modules/quenlow-audio/zv_run_catching.h"

using platform::HostClock;
using platform::HostTime;

namespace {

constexpr double kPlayLeadSec = 0.1;
constexpr double kSeekLeadSec = 0.08;
constexpr double kOffsetLeadSec = 0.08;
constexpr double kWrapLeadSec = 0.02;
constexpr double kRecoveryLeadSec = 0.1;
constexpr float kOverlap = 32.0f;
constexpr uint32_t kMaxChainChannels = 2;  // what the time-pitch unit takes
constexpr auto kTickInterval = std::chrono::milliseconds(33);

}  // namespace

struct Transport::Track {
  audio::PlayerNode& player;
  audio::TimePitchNode& timePitch;
  std::shared_ptr<audio::AudioFileReader>& file;
  double& duration;
  double& offset;
  float& volume;
  std::optional<audio::AudioFormat>& connFmt;
};

namespace {

// The engine frame at which a host time falls, by the last render's anchor:
// where a player places what is scheduled for that host time.
std::optional<int64_t> engineFrameAt(const audio::AudioEngine& engine, HostTime h) {
  const auto last = engine.lastRenderTime();
  if (!last || !last->sampleValid || !last->hostValid) return std::nullopt;
  return audio::RenderCycle{last->sampleTime, last->hostTime, engine.sampleRate(), 0}.sampleForHost(h);
}

void connectChain(audio::AudioEngine& engine, audio::PlayerNode& player, audio::TimePitchNode& timePitch,
                  const audio::AudioFormat& fmt) {
  if (fmt.channels > kMaxChainChannels) throw audio::GraphError("the time-pitch unit takes one or two channels");
  engine.connect(player, timePitch, fmt);
  engine.connect(timePitch, engine.mainMixerNode(), fmt);
}

}  // namespace

Transport::Transport(ModuleCore& core, VideoPlayerFactory videoPlayerFactory)
    : core_(core), videoPlayerFactory_(std::move(videoPlayerFactory)) {}

// Slot 0 is track A; every other slot is track B.
Transport::Track Transport::track(int64_t slot) {
  const EngineNodes& n = core_.nodes();
  if (slot == 0) return {*n.playerA, *n.timePitchA, fileA, fileADur, offsetA, volA, connFmtA};
  return {*n.playerB, *n.timePitchB, fileB, fileBDur, offsetB, volB, connFmtB};
}

double Transport::currentPositionSec() const {
  return transport::positionAt(transportSeekSec, transportStartHost, playerRate, transportPlaying,
                               core_.hostNow());
}

void Transport::publishTransport() {
  transportSnapshot.publish({playerRate, transportPlaying, transportSeekSec, transportStartHost, transportStartFrame});
}

void Transport::updateTransportDuration() {
  const double a = fileA ? offsetA + fileADur : 0;
  const double b = fileB ? offsetB + fileBDur : 0;
  transportDurationSec = std::max(a, b);
}

// The player feeds the unit file frames one for one at the engine's rate, so
// a file at another rate is put right by the unit: its rate and pitch carry
// the ratio of the two rates.
void Transport::applyTimePitch(int64_t slot) {
  const Track t = track(slot);
  const double fileRate = t.file ? t.file->processingFormat().sampleRate : core_.engineRate();
  const double ratio = fileRate > 0 && core_.engineRate() > 0 ? fileRate / core_.engineRate() : 1.0;
  t.timePitch.setRate(static_cast<float>(playerRate * ratio));
  t.timePitch.setPitchCents(static_cast<float>(pitchSemitones * 100 + pitchCents + 1200 * std::log2(ratio)));
  t.timePitch.setOverlap(kOverlap);
}

double Transport::loadPlayerTrackLocked(int64_t slot, const std::string& path) {
  // A file of more than two channels plays folded into stereo, as renders fold it.
  auto file = audio::atMostStereo(audio::AudioFileReader::open(path));
  if (!file) return 0.0;
  stopTransportInternalSync();
  const Track t = track(slot);
  const audio::AudioFormat fmt = file->processingFormat();
  if (!t.connFmt || *t.connFmt != fmt) {
    const bool connected = ZVRunCatchingExceptions([&] { connectChain(core_.engine(), t.player, t.timePitch, fmt); }) ||
                           ZVRunCatchingExceptions([&] {
                             core_.engine().disconnectNodeOutput(t.player);
                             core_.engine().disconnectNodeOutput(t.timePitch);
                             connectChain(core_.engine(), t.player, t.timePitch, fmt);
                           });
    if (!connected) {
      // The chain is now partly disconnected: the next load must reconnect it.
      t.connFmt.reset();
      return 0.0;
    }
    t.connFmt = fmt;
  }
  t.player.setVolume(t.volume);
  const double duration = fmt.sampleRate > 0 ? static_cast<double>(file->length()) / fmt.sampleRate : 0;
  t.file = std::move(file);
  t.duration = duration;
  t.offset = 0;
  applyTimePitch(slot);
  updateTransportDuration();
  return duration;
}

void Transport::clearPlayerTrackLocked(int64_t slot) {
  stopTransportInternalSync();
  const Track t = track(slot);
  t.file.reset();
  t.duration = 0;
  t.offset = 0;
  updateTransportDuration();
}

void Transport::setTrackOffsetLocked(int64_t slot, double seconds) {
  track(slot).offset = transport::limitOffset(seconds);
  updateTransportDuration();
  if (!transportPlaying) return;
  transportSeekSec = currentPositionSec();
  startTracks(kOffsetLeadSec);
}

void Transport::setTrackVolumeLocked(int64_t slot, double volume) {
  const Track t = track(slot);
  t.volume = transport::limitVolume(volume);
  t.player.setVolume(t.volume);
}

// Streams the track's part of the timeline from the anchor, gating its
// time-pitch unit on the same host time so that the segment's first frame is
// the unit's first output frame.
void Transport::scheduleTrack(int64_t slot, uint64_t startHost) {
  const Track t = track(slot);
  if (!t.file) return;
  t.player.stop();
  const double fileRate = t.file->processingFormat().sampleRate;
  const auto start = transport::trackStart(transportSeekSec, t.offset, playerRate, t.file->length(), fileRate);
  const HostTime at = start ? HostClock::offset(startHost, start->delaySec) : UINT64_MAX;
  if (at == UINT64_MAX) {  // nothing left to play, or a start beyond the clock
    t.timePitch.reset();
    return;
  }
  t.timePitch.resetAt(at);
  t.player.scheduleSegment(t.file, start->startFrame, start->frames, audio::AudioTime::fromHost(at));
}

void Transport::startTracks(double leadSec) {
  const HostTime start = HostClock::offset(core_.hostNow(), leadSec);
  scheduleTrack(0, start);
  scheduleTrack(1, start);
  if (fileA) core_.nodes().playerA->play();
  if (fileB) core_.nodes().playerB->play();
  transportStartHost = start;
  transportStartFrame = engineFrameAt(core_.engine(), start);
  publishTransport();
}

void Transport::rescheduleFrom(double seconds, double leadSec) {
  transportSeekSec = std::max(seconds, 0.0);
  startTracks(leadSec);
}

void Transport::stopTransportPlayers() {
  core_.nodes().playerA->stop();
  core_.nodes().playerB->stop();
  // The units would otherwise play out the old audio they still hold.
  core_.nodes().timePitchA->reset();
  core_.nodes().timePitchB->reset();
}

void Transport::playTransportLocked() {
  if ((!fileA && !fileB) || !core_.ensureEngineStarted()) return;
  startTracks(kPlayLeadSec);
  transportPlaying = true;
  publishTransport();
  startTransportTimer();
  videoSync(true);
}

void Transport::pauseTransportLocked() {
  if (!transportPlaying) return;
  transportSeekSec = transport::limitSeek(currentPositionSec(), transportDurationSec);
  transportPlaying = false;
  publishTransport();
  stopTransportPlayers();
  if (transportTimer) transportTimer->cancel();
  transportTimer.reset();
  core_.stopEngineIfIdle();
  emitTransport(transportSeekSec);
  videoSync(true);
}

void Transport::stopTransportInternalSync() {
  transportPlaying = false;
  transportSeekSec = 0;
  publishTransport();
  stopTransportPlayers();
  if (transportTimer) transportTimer->cancel();
  transportTimer.reset();
  core_.stopEngineIfIdle();
  videoSync(true);
}

void Transport::seekTransportLocked(double seconds) {
  const double x = transport::limitSeek(seconds, transportDurationSec);
  transportSeekSec = x;
  publishTransport();
  if (transportPlaying) {
    startTracks(kSeekLeadSec);
  } else {
    emitTransport(x);
  }
  videoSync(true);
}

void Transport::setPlayerRateLocked(double rate) {
  if (transportPlaying) {
    transportSeekSec = currentPositionSec();
    transportStartHost = core_.hostNow();
    transportStartFrame = engineFrameAt(core_.engine(), transportStartHost);
  }
  playerRate = transport::limitRate(rate);
  publishTransport();
  applyTimePitch(0);
  applyTimePitch(1);
  videoSync(false);
}

void Transport::setPitchLocked(double semitones, double cents) {
  pitchSemitones = transport::limitSemitones(semitones);
  pitchCents = transport::limitCents(cents);
  applyTimePitch(0);
  applyTimePitch(1);
}

void Transport::setLoopLocked(double start, double end, bool enabled) {
  const transport::LoopRange r = transport::makeLoop(start, end, enabled);
  loopStart = r.start;
  loopEnd = r.end;
  loopEnabled = r.enabled;
  emitTransport(currentPositionSec());
}

void Transport::setLoopEnabledLocked(bool enabled) {
  loopEnabled = transport::loopAllowed({loopStart, loopEnd, false}, enabled);
  emitTransport(currentPositionSec());
}

void Transport::startTransportTimer() {
  if (transportTimer) transportTimer->cancel();
  transportTimer = core_.startTicking(kTickInterval, [this] { transportTick(); });
}

void Transport::transportTick() {
  if (!transportPlaying) return;
  const double pos = currentPositionSec();
  switch (transport::tickAction(pos, transportDurationSec, {loopStart, loopEnd, loopEnabled})) {
    case transport::TickAction::Report:
      emitTransport(pos);
      videoSync(false);
      break;
    case transport::TickAction::Wrap:
      rescheduleFrom(loopStart, kWrapLeadSec);
      emitTransport(loopStart);
      videoSync(true);
      break;
    case transport::TickAction::End:
      stopTransportInternalSync();
      emitTransport(0);
      break;
  }
}

void Transport::emitTransport(double position) {
  core_.emitOnMain("onTransport", nm::Object{{"positionSec", transport::reportedPosition(position, transportDurationSec)},
                                       {"durationSec", transportDurationSec},
                                       {"isPlaying", transportPlaying.load()},
                                       {"loopEnabled", loopEnabled}});
}

void Transport::restartAfterRecovery() {
  if (!transportPlaying) return;
  transportSeekSec = transport::limitSeek(currentPositionSec(), transportDurationSec);
  startTracks(kRecoveryLeadSec);
  startTransportTimer();
}
