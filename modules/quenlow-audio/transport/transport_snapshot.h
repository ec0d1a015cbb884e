#pragma once
// The transport fields that the audio input thread reads to place a take on
// the timeline, published by the state queue as one consistent snapshot.

#include <cstdint>
#include <optional>

#include "platform/host_clock.h"
#include "platform/seqlock.h"

struct TransportSnapshot {
  double rate = 1.0;
  bool playing = false;
  double seekSec = 0;
  platform::HostTime startHost = 0;
  std::optional<int64_t> startFrame;  // the engine frame of startHost, when known
  bool operator==(const TransportSnapshot&) const = default;
};

// One writer: the state queue.
using TransportSnapshotCell = platform::Seqlock<TransportSnapshot>;
