#include "modules/quenlow-audio/render/backing_render_graph.h"

#include <algorithm>
#include <cmath>

#include "audio/devices/null_backend.h"
#include "audio/graph/segment_stream.h"

namespace {

// Engine blocks in a row that may give no output while the resampler fills
// its filter; more than this means it has stopped answering.
constexpr int kMaxSilentBlocks = 16;

// How a render's pitch shift is made: by the stretcher itself, or by
// stretching further and resampling. Resampling is exact and far cheaper than
// the stretcher's own shift (its resampler then takes a third of the time),
// so as much of the shift as the stretcher's rate range allows is resampled.
struct PitchSplit {
  double resampleFactor;   // the output's frequencies are multiplied by this
  double stretcherRate;    // rate ÷ resampleFactor
  double stretcherCents;   // what is left for the stretcher
};

PitchSplit splitPitch(double rate, double cents) {
  const double wanted = std::pow(2.0, cents / 1200.0);
  const double factor = std::clamp(wanted, rate / audio::TimePitch::kMaxRate, rate / audio::TimePitch::kMinRate);
  return {factor, rate / factor, cents - 1200.0 * std::log2(factor)};
}

}  // namespace

// The input as the player's prefetcher reads it, remembering a failed read
// or seek: the player would play such gaps as silence, and a render must not
// pass them off as the file's audio. A file that ends before its stated
// length (a cut-off MP3) is not a failure: what decodes is rendered, and the
// rest is silence, as every other reader of the file sees it.
class BackingRenderGraph::WatchedReader final : public audio::AudioFileReader {
 public:
  explicit WatchedReader(std::shared_ptr<audio::AudioFileReader> inner) : inner_(std::move(inner)) {}

  bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }
  bool endedEarly() const noexcept { return endedEarly_.load(std::memory_order_acquire); }

  audio::AudioFormat processingFormat() const override { return inner_->processingFormat(); }
  const audio::FileFormatInfo& fileFormatInfo() const override { return inner_->fileFormatInfo(); }
  int64_t length() const override { return inner_->length(); }
  int64_t framePosition() const override { return inner_->framePosition(); }
  bool seek(int64_t frame) override {
    const bool ok = inner_->seek(frame);
    if (!ok) failed_.store(true, std::memory_order_release);
    return ok;
  }
  int64_t read(audio::PCMBuffer& into, uint32_t frames) override {
    const int64_t got = inner_->read(into, frames);
    if (got < 0) failed_.store(true, std::memory_order_release);
    if (got == 0 && frames > 0 && inner_->framePosition() < inner_->length())
      endedEarly_.store(true, std::memory_order_release);
    return got;
  }

 private:
  std::shared_ptr<audio::AudioFileReader> inner_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> endedEarly_{false};
};

std::unique_ptr<BackingRenderGraph> BackingRenderGraph::start(std::shared_ptr<audio::AudioFileReader> input,
                                                              float rate, float cents, audio::AudioFormat output) {
  if (!input || !output.valid()) return nullptr;
  const audio::AudioFormat source = input->processingFormat();
  if (!source.valid()) return nullptr;
  // The graph runs at the input's rate; wider inputs come downmixed.
  const audio::AudioFormat engineFormat{source.sampleRate, output.channels};
  std::unique_ptr<BackingRenderGraph> graph(
      new BackingRenderGraph(std::make_shared<WatchedReader>(std::move(input)), engineFormat, output));
  if (!graph->build(rate, cents)) return nullptr;
  return graph;
}

BackingRenderGraph::BackingRenderGraph(std::shared_ptr<WatchedReader> input, audio::AudioFormat engineFormat,
                                       audio::AudioFormat output)
    : input_(std::move(input)),
      engineFormat_(engineFormat),
      output_(output),
      engine_(std::make_shared<audio::NullBackend>(audio::NullBackend::Options{})) {}

BackingRenderGraph::~BackingRenderGraph() { stop(); }

bool BackingRenderGraph::build(float rate, float cents) {
  if (!engine_.enableManualRenderingMode(engineFormat_, kMaxFrames)) return false;
  const audio::AudioFormat source = input_->processingFormat();
  const audio::AudioFormat stretched{source.sampleRate, std::min(source.channels, engineFormat_.channels)};
  player_ = std::make_shared<audio::PlayerNode>();
  timePitch_ = std::make_shared<audio::TimePitchNode>();
  engine_.attach(player_);
  engine_.attach(timePitch_);
  try {
    engine_.connect(*player_, *timePitch_, stretched);
    engine_.connect(*timePitch_, engine_.mainMixerNode(), stretched);
  } catch (const audio::GraphError&) {
    return false;
  }
  // The short window: over twice as fast, with the same pitch accuracy and
  // the clicks of a stretched grid still within a few milliseconds.
  if (!timePitch_->prepare(stretched, kMaxFrames, audio::TimePitch::Window::Short)) return false;
  const PitchSplit split = splitPitch(rate, cents);
  timePitch_->setRate(static_cast<float>(split.stretcherRate));
  timePitch_->setPitchCents(static_cast<float>(split.stretcherCents));
  timePitch_->setOverlap(32);
  stretchedFormat_ = {engineFormat_.sampleRate * split.resampleFactor, engineFormat_.channels};
  engineBlock_ = audio::PCMBuffer::make(stretchedFormat_, kMaxFrames);
  if (!engineBlock_) return false;
  if (stretchedFormat_.sampleRate != output_.sampleRate) {
    converter_ = audio::AudioConverter::make(stretchedFormat_, output_);
    if (!converter_) return false;
    converted_ = audio::PCMBuffer::make(output_, converter_->maxOutputFrames(kMaxFrames));
    pending_ = audio::PCMBuffer::make(output_, kMaxFrames + converter_->maxOutputFrames(kMaxFrames));
    if (!converted_ || !pending_) return false;
  }
  if (!engine_.start()) return false;
  const int64_t length = input_->length();
  if (length <= 0 || length > UINT32_MAX) return false;
  player_->scheduleSegment(input_, 0, static_cast<uint32_t>(length));
  player_->play();
  return true;
}

void BackingRenderGraph::stop() { engine_.stop(); }

// Offline every block is read before it plays (see renderEngineBlock), so
// frames can only go missing where the file ended before its stated length.
bool BackingRenderGraph::inputIntact() const {
  return !input_->failed() && (player_->missedSegmentFrames() == 0 || input_->endedEarly());
}

// Offline the engine outruns the prefetch thread, so the input is read
// ahead here before every block.
bool BackingRenderGraph::renderEngineBlock() {
  audio::SegmentPrefetcher::shared().pump();
  return engine_.renderOffline(kMaxFrames, *engineBlock_) == audio::AudioEngine::RenderStatus::Success &&
         inputIntact();
}

bool BackingRenderGraph::render(uint32_t frames, audio::PCMBuffer& out) {
  if (frames == 0 || frames > kMaxFrames || out.format() != output_ || out.frameCapacity() < frames) return false;
  if (!converter_) {
    audio::SegmentPrefetcher::shared().pump();
    if (engine_.renderOffline(frames, out) != audio::AudioEngine::RenderStatus::Success) return false;
    return inputIntact() && out.frameLength() == frames;
  }
  for (int silent = 0; pending_->frameLength() < frames;) {
    if (!renderEngineBlock() || !converter_->process(*engineBlock_, *converted_)) return false;
    const uint32_t got = converted_->frameLength();
    if (got == 0 && ++silent > kMaxSilentBlocks) return false;
    const uint32_t have = pending_->frameLength();
    for (uint32_t c = 0; c < output_.channels; ++c)
      std::copy_n(converted_->channel(c), got, pending_->channel(c) + have);
    pending_->setFrameLength(have + got);
  }
  const uint32_t rest = pending_->frameLength() - frames;
  for (uint32_t c = 0; c < output_.channels; ++c) {
    std::copy_n(pending_->channel(c), frames, out.channel(c));
    std::copy(pending_->channel(c) + frames, pending_->channel(c) + frames + rest, pending_->channel(c));
  }
  pending_->setFrameLength(rest);
  out.setFrameLength(frames);
  return true;
}
