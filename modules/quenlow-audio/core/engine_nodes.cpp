/*
 * Makes each node of the engine graph once, together with the struct. The members are const
 * pointers, so each one keeps the same node for the struct's whole life.
 */
#include "modules/quenlow-audio/core/engine_nodes.h"

#include "audio/graph/player_node.h"
#include "audio/graph/reverb_node.h"
#include "audio/graph/sampler_node.h"
#include "audio/graph/time_pitch_node.h"

namespace {
// Each call makes a new, separate player, so no two members share a node.
std::shared_ptr<audio::PlayerNode> makePlayer() { return std::make_shared<audio::PlayerNode>(); }
}  // namespace

// Defined here because make_shared needs the time-pitch, sampler and reverb types complete, and
// the header only declares them.
EngineNodes::EngineNodes()
    : player(makePlayer()),
      bellPlayer(makePlayer()),
      keepAlivePlayer(makePlayer()),
      voicePlayer(makePlayer()),
      kickPlayer(makePlayer()),
      snarePlayer(makePlayer()),
      hatPlayer(makePlayer()),
      cymbalPlayer(makePlayer()),
      playerA(makePlayer()),
      playerB(makePlayer()),
      timePitchA(std::make_shared<audio::TimePitchNode>()),
      timePitchB(std::make_shared<audio::TimePitchNode>()),
      piano(std::make_shared<audio::SamplerNode>()),
      pianoReverb(std::make_shared<audio::ReverbNode>()) {}

EngineNodes::~EngineNodes() = default;
