#include "modules/quenlow-audio/render/backing_render.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "audio/files/encoded_file_writer.h"
#include "audio/files/stereo_downmix_reader.h"
#include "modules/quenlow-audio/file_url.h"
#include "modules/quenlow-audio/output_placement.h"
#include "modules/quenlow-audio/render/backing_render_graph.h"
#include "modules/quenlow-audio/render/mp3_encoder.h"
#include "modules/quenlow-audio/render/pipelined_writer.h"
#include "modules/quenlow-audio/zv_numbers.h"

namespace {

constexpr double kOutputRate = 44100;
constexpr int32_t kMp3Kbps = 192;
constexpr double kTailSec = 0.25;
const audio::AudioFormat kOutputFormat = audio::AudioFormat::stereo(kOutputRate);

// The MP3 encoder behind the same face as the other writers.
class Mp3FileSink final : public audio::EncodedFileWriter {
 public:
  explicit Mp3FileSink(std::unique_ptr<ZVMp3Encoder> encoder) : encoder_(std::move(encoder)) {}
  bool write(const audio::PCMBuffer& buffer) override {
    if (buffer.frameLength() == 0) return true;
    return encoder_->encode(buffer.channel(0), buffer.channel(1), static_cast<int32_t>(buffer.frameLength()));
  }
  bool close() override {
    if (!closed_) closed_ = encoder_->finish();
    return *closed_;
  }

 private:
  std::unique_ptr<ZVMp3Encoder> encoder_;
  std::optional<bool> closed_;
};

std::unique_ptr<audio::EncodedFileWriter> makeEncoder(const std::string& outPath, const std::string& formatName) {
  if (formatName == "mp3") {
    // MP3 bytes go to the path given, whatever its extension names.
    auto encoder = ZVMp3Encoder::create(outPath, static_cast<int32_t>(kOutputRate), 2, kMp3Kbps);
    return encoder ? std::make_unique<Mp3FileSink>(std::move(encoder)) : nullptr;
  }
  audio::EncodedFileSettings settings;
  settings.format = kOutputFormat;
  settings.pcmOrder = formatName == "aiff" ? audio::ByteOrder::Big : audio::ByteOrder::Little;
  if (formatName == "m4a") settings.codec = audio::EncodedCodec::Aac;
  else if (formatName == "alac") settings.codec = audio::EncodedCodec::Alac16;
  return audio::EncodedFileWriter::create(outPath, settings);
}

// The encoder runs beside the render, so the stretcher never waits for it.
std::unique_ptr<audio::EncodedFileWriter> makeWriter(const std::string& outPath, const std::string& formatName) {
  return PipelinedWriter::start(makeEncoder(outPath, formatName), kOutputFormat, BackingRenderGraph::kMaxFrames);
}

// Every block is rendered and written, or the render has failed. A block
// that comes back empty counts as a failure: the loop could not end.
bool renderAll(BackingRenderGraph& graph, audio::EncodedFileWriter& writer, int64_t total) {
  auto block = audio::PCMBuffer::make(kOutputFormat, BackingRenderGraph::kMaxFrames);
  if (!block) return false;
  for (int64_t remaining = total; remaining >= 1;) {
    const auto frames = static_cast<uint32_t>(std::min<int64_t>(remaining, BackingRenderGraph::kMaxFrames));
    if (!graph.render(frames, *block) || block->frameLength() == 0 || !writer.write(*block)) return false;
    remaining -= block->frameLength();
  }
  return true;
}

}  // namespace

float backingRate(double rate) { return static_cast<float>(zvClamp(rate, 0.1, 4.0, 4.0)); }

float backingCents(double cents) { return static_cast<float>(zvClamp(cents, -2400.0, 2400.0, 2400.0)); }

BackingLength backingLength(int64_t inputFrames, double inputRate, float rate) {
  BackingLength l;
  l.durationSec = static_cast<double>(inputFrames) / inputRate / static_cast<double>(rate);
  l.framesToRender = zvToInt64Saturating(std::ceil((l.durationSec + kTailSec) * kOutputRate));
  return l;
}

std::string backingFormatName(const std::optional<std::string>& format, const std::string& outPath) {
  if (format) return *format;
  std::string lower = outPath;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.ends_with(".m4a") ? "m4a" : "wav";
}

std::optional<RenderedBacking> renderBacking(std::shared_ptr<audio::AudioFileReader> input, OutputPlacement& output,
                                             double rate, double pitchCents, const std::string& formatName) {
  if (!input || input->length() <= 0 || !input->processingFormat().valid()) return std::nullopt;
  const float r = backingRate(rate);
  const BackingLength length = backingLength(input->length(), input->processingFormat().sampleRate, r);
  input = audio::atMostStereo(std::move(input));  // wider files fold into stereo before the stretcher
  if (!input) return std::nullopt;
  auto graph = BackingRenderGraph::start(std::move(input), r, backingCents(pitchCents), kOutputFormat);
  if (!graph || !output.usable()) return std::nullopt;
  output.clearOutput();
  auto writer = makeWriter(output.writePath(), formatName);
  if (!writer) return std::nullopt;
  const bool rendered = renderAll(*graph, *writer, length.framesToRender);
  graph->stop();
  // Closed in either case, so a failed file is not left open; only a clean
  // close means the header and index are in place.
  const bool closed = writer->close();
  if (!rendered || !closed || !output.commit()) return std::nullopt;
  return RenderedBacking{fileUrlText(output.output()), length.durationSec};
}

std::optional<RenderedBacking> renderBackingFile(const std::string& inPath, const std::string& outPath, double rate,
                                                 double pitchCents, const std::optional<std::string>& format) {
  // Onto its own input, the render replaces it only once complete.
  OutputPlacement placement(inPath, outPath);
  return renderBacking(audio::AudioFileReader::open(inPath), placement, rate, pitchCents,
                       backingFormatName(format, outPath));
}
