#pragma once
// The private offline graph of a backing render: a whole file played through
// a time-pitch unit on an engine of its own that renders on the caller's
// thread, handed back at the output rate in stereo. Nothing here touches the
// module's live engine, so renders run beside it and beside each other.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/dsp/audio_converter.h"
#include "audio/files/audio_file_reader.h"
#include "audio/graph/audio_engine.h"
#include "audio/graph/player_node.h"
#include "audio/graph/time_pitch_node.h"
#include "audio/pcm_buffer.h"

class BackingRenderGraph {
 public:
  static constexpr uint32_t kMaxFrames = 4096;

  // Builds the graph at the input's rate, starts the engine and the player
  // on the whole input. nullptr when the input format is unusable or the
  // engine cannot be set up. `rate` and `cents` are used as given.
  static std::unique_ptr<BackingRenderGraph> start(std::shared_ptr<audio::AudioFileReader> input, float rate,
                                                   float cents, audio::AudioFormat output);
  ~BackingRenderGraph();
  BackingRenderGraph(const BackingRenderGraph&) = delete;
  BackingRenderGraph& operator=(const BackingRenderGraph&) = delete;

  // Fills exactly `frames` (1…kMaxFrames) frames of `out`, which must be in
  // the output format, and sets its frame length; silence follows the end of
  // the input. False when the input could not be read in full or the
  // resampler failed: a render never succeeds with missing audio.
  bool render(uint32_t frames, audio::PCMBuffer& out);
  void stop();

 private:
  class WatchedReader;

  BackingRenderGraph(std::shared_ptr<WatchedReader> input, audio::AudioFormat engineFormat,
                     audio::AudioFormat output);
  bool build(float rate, float cents);
  bool renderEngineBlock();
  bool inputIntact() const;

  std::shared_ptr<WatchedReader> input_;
  audio::AudioFormat engineFormat_;
  // The engine's output as the converter takes it: resampling from this rate
  // to the output's makes the part of the pitch shift not left to the stretcher.
  audio::AudioFormat stretchedFormat_;
  audio::AudioFormat output_;
  audio::AudioEngine engine_;
  std::shared_ptr<audio::PlayerNode> player_;
  std::shared_ptr<audio::TimePitchNode> timePitch_;
  // Only when the stretched rate differs from the output's.
  std::unique_ptr<audio::AudioConverter> converter_;
  std::shared_ptr<audio::PCMBuffer> engineBlock_;
  std::shared_ptr<audio::PCMBuffer> converted_;
  std::shared_ptr<audio::PCMBuffer> pending_;  // converted frames not yet handed out
};
