#pragma once
// The two-track transport: tracks A and B on one timeline, each with its own
// offset and volume, sharing one rate and pitch through a time-pitch unit in
// front of each, with a loop and the one shared video player in step. The
// position follows the host clock alone, never the audio nodes.
//
// Threads. Everything changes on the state queue; the snapshot is published
// there for the audio input thread, and the video player is the main queue's.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_format.h"
#include "modules/framework/nm.h"
#include "modules/quenlow-audio/core/feature_test_access.h"
#include "modules/quenlow-audio/transport/transport_snapshot.h"
#include "modules/quenlow-audio/transport/video_player.h"
#include "platform/dispatch.h"

namespace audio {
class AudioFileReader;
}

class ModuleCore;

class Transport {
 public:
  Transport(ModuleCore& core, VideoPlayerFactory videoPlayerFactory);

  // "loadPlayerTrack" to "setLoopEnabled".
  void defineTransportFunctions(nm::ModuleDefinition& d);
  // "videoThumbnail", "videoAttach" and "videoDetach".
  void defineVideoFunctions(nm::ModuleDefinition& d);

  // Each posts its work to the state queue.
  void loadPlayerTrackInternal(int64_t slot, std::string path, nm::Promise promise);
  void clearPlayerTrackInternal(int64_t slot);
  void setTrackOffsetInternal(int64_t slot, double seconds);
  void setTrackVolumeInternal(int64_t slot, double volume);
  void playTransportInternal();
  void pauseTransportInternal();
  void stopTransportInternal();
  void seekTransportInternal(double seconds);
  void setPlayerRateInternal(double rate);
  void setPitchSemitonesInternal(double semitones);
  void setPitchCentsInternal(double cents);
  void setLoopInternal(double start, double end, bool enabled);
  void setLoopEnabledInternal(bool enabled);
  // "videoAttach" goes through the state queue for the transport's values,
  // then to the main queue; "videoDetach" goes to the main queue directly.
  void videoAttachInternal(std::string path);
  void videoDetachInternal();

  // On the state queue. Slot 0 is track A; every other slot is track B.
  double loadPlayerTrackLocked(int64_t slot, const std::string& path);
  void clearPlayerTrackLocked(int64_t slot);
  void setTrackOffsetLocked(int64_t slot, double seconds);
  void setTrackVolumeLocked(int64_t slot, double volume);
  void playTransportLocked();
  void pauseTransportLocked();
  void seekTransportLocked(double seconds);
  void setPlayerRateLocked(double rate);
  void setPitchLocked(double semitones, double cents);
  void setLoopLocked(double start, double end, bool enabled);
  void setLoopEnabledLocked(bool enabled);
  void stopTransportInternalSync();
  // After the session and engine came back: a playing transport plays on
  // from where the timeline stands.
  void restartAfterRecovery();

  bool isPlaying() const { return transportPlaying.load(); }
  // Rate, playing, seek and start host as one consistent value; any thread.
  TransportSnapshot snapshot() const { return transportSnapshot.read(); }

 private:
  friend struct FeatureTestAccess;
  struct Track;

  Track track(int64_t slot);
  double currentPositionSec() const;
  void scheduleTrack(int64_t slot, uint64_t startHost);
  void startTracks(double leadSec);
  void rescheduleFrom(double seconds, double leadSec);
  void stopTransportPlayers();
  void startTransportTimer();
  void transportTick();
  void emitTransport(double position);
  void updateTransportDuration();
  void applyTimePitch(int64_t slot);
  void publishTransport();
  void videoSync(bool hard);

  ModuleCore& core_;
  VideoPlayerFactory videoPlayerFactory_;
  std::shared_ptr<audio::AudioFileReader> fileA, fileB;
  double fileADur = 0, fileBDur = 0;
  double offsetA = 0, offsetB = 0;
  float volA = 1.0f, volB = 1.0f;
  std::optional<audio::AudioFormat> connFmtA, connFmtB;
  std::atomic<double> playerRate{1.0};
  std::atomic<bool> transportPlaying{false};
  double transportSeekSec = 0;
  uint64_t transportStartHost = 0;
  std::optional<int64_t> transportStartFrame;  // the engine frame of transportStartHost, when known
  TransportSnapshotCell transportSnapshot;
  double transportDurationSec = 0;
  std::shared_ptr<platform::TimerSource> transportTimer;
  double pitchSemitones = 0;
  double pitchCents = 0;
  double loopStart = 0, loopEnd = 0;
  bool loopEnabled = false;
};
