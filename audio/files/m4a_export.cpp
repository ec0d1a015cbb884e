/*
 * Exports a file's audio as AAC in an Apple MPEG-4 container: the reader decodes the input, an
 * AudioConverter changes rate or channel count when the encoder's format differs from the source,
 * and Mp4AudioWriter encodes and muxes. The target rate is the source rate when the AAC encoder
 * accepts it, otherwise 48 kHz, and the channel count is capped at two.
 */
#include "audio/files/m4a_export.h"

#include <algorithm>
#include <memory>

#include "audio/dsp/audio_converter.h"
#include "audio/files/audio_file_reader.h"
#include "audio/files/mp4_audio_writer.h"

namespace audio {
namespace {

constexpr uint32_t kReadFrames = 8192;
constexpr double kFallbackRate = 48000;

// Feeds every frame of `reader` to `writer`, through `converter` when the
// encoder wants another rate or fewer channels.
bool pump(AudioFileReader& reader, AudioConverter* converter, const AudioFormat& target, Mp4AudioWriter& writer) {
  auto in = PCMBuffer::make(reader.processingFormat(), kReadFrames);
  std::shared_ptr<PCMBuffer> out;
  // The output buffer is sized for the most frames the converter can produce from one full read.
  if (converter) out = PCMBuffer::make(target, converter->maxOutputFrames(kReadFrames));
  if (!in || (converter && !out)) return false;
  for (;;) {
    const int64_t got = reader.read(*in, kReadFrames);
    if (got < 0) return false;
    if (got == 0) break;
    if (!converter) {
      if (!writer.write(*in)) return false;
    } else if (!converter->process(*in, *out) || !writer.write(*out)) {
      return false;
    }
  }
  // A flush that fills the buffer may leave more held back, so flushing repeats until a buffer
  // comes back short.
  while (converter) {
    if (!converter->flush(*out) || !writer.write(*out)) return false;
    if (out->frameLength() < out->frameCapacity()) break;
  }
  return true;
}

}  // namespace

bool exportAppleM4A(const std::string& input, const std::string& output) {
  const auto reader = AudioFileReader::open(input);
  if (!reader) return false;
  const AudioFormat source = reader->processingFormat();
  const double rate =
      Mp4AudioWriter::encodesAtRate(EncodedCodec::Aac, source.sampleRate) ? source.sampleRate : kFallbackRate;
  const EncodedFileSettings settings{EncodedCodec::Aac, AudioFormat{rate, std::min<uint32_t>(source.channels, 2)},
                                     kM4aBitRate};
  const auto writer = Mp4AudioWriter::create(output, Mp4Flavour::AppleAudio, settings);
  if (!writer) return false;
  std::unique_ptr<AudioConverter> converter;
  // A converter is made only when rate or channel count differs; otherwise the reader's buffers go
  // to the writer as they are.
  if (settings.format != source) {
    converter = AudioConverter::make(source, settings.format);
    if (!converter) return false;
  }
  // close() runs only after a successful pump; on failure the writer's destructor releases the
  // half-written file.
  return pump(*reader, converter.get(), settings.format, *writer) && writer->close();
}

}  // namespace audio
