#pragma once
// The nodes of the module's engine graph: made with the module, attached and
// connected by the core's setupEngine, each played by the feature it serves.

#include <memory>

#include "audio/graph/player_node.h"

namespace audio {
class ReverbNode;
class SamplerNode;
class TimePitchNode;
}  // namespace audio

struct EngineNodes {
  EngineNodes();
  ~EngineNodes();

  // The metronome's: clicks (also the count-in's stand-in click and the
  // calibration click), the trainer's bell and the silent keep-alive loop.
  const std::shared_ptr<audio::PlayerNode> player;
  const std::shared_ptr<audio::PlayerNode> bellPlayer;
  const std::shared_ptr<audio::PlayerNode> keepAlivePlayer;
  // The count-in's words and sticks.
  const std::shared_ptr<audio::PlayerNode> voicePlayer;
  // The groove's drums.
  const std::shared_ptr<audio::PlayerNode> kickPlayer, snarePlayer, hatPlayer, cymbalPlayer;
  // The transport's two tracks, each through its time-pitch unit.
  const std::shared_ptr<audio::PlayerNode> playerA, playerB;
  const std::shared_ptr<audio::TimePitchNode> timePitchA, timePitchB;
  // The piano through its reverb.
  const std::shared_ptr<audio::SamplerNode> piano;
  const std::shared_ptr<audio::ReverbNode> pianoReverb;
};
