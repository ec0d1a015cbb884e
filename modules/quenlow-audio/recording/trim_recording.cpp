/*
 * Cuts the part of an audio file between two times into a new file. trimAudioFile turns the
 * seconds into frames at the reader's processing rate and clamps them to the file. It then clears
 * the output through OutputPlacement and opens a writer in the same format. copyFrames streams the
 * range through that writer in bounded chunks. The writer must close cleanly before the placement
 * commits, or no result is returned.
 */
#include "modules/quenlow-audio/recording/trim_recording.h"

#include <algorithm>
#include <cmath>

#include "audio/files/audio_file_reader.h"
#include "audio/files/audio_file_writer.h"
#include "modules/quenlow-audio/file_url.h"
#include "modules/quenlow-audio/output_placement.h"
#include "modules/quenlow-audio/zv_numbers.h"

namespace {

// Copied in pieces of this size, so a long range never needs one buffer
// the size of the range.
constexpr uint32_t kChunkFrames = 1 << 16;

bool copyFrames(audio::AudioFileReader& reader, audio::AudioFileWriter& writer, int64_t first, int64_t count,
                int64_t& copied) {
  copied = 0;
  // The buffer holds the smaller of `count` and kChunkFrames. For example, 100000 frames are read
  // as 65536 and then 34464.
  auto buffer = audio::PCMBuffer::make(reader.processingFormat(), static_cast<uint32_t>(std::min<int64_t>(count, kChunkFrames)));
  if (!buffer || !reader.seek(first)) return false;
  while (copied < count) {
    const auto want = static_cast<uint32_t>(std::min<int64_t>(count - copied, buffer->frameCapacity()));
    const int64_t got = reader.read(*buffer, want);
    if (got < 0) return false;
    if (got == 0) break;  // the file held fewer frames than it stated
    if (!writer.write(*buffer)) return false;
    copied += got;
  }
  // A range that gave no frames at all counts as a failure, even when no read or write failed.
  return copied > 0;
}

}  // namespace

std::optional<TrimmedFile> trimAudioFile(const std::string& input, const std::string& output, double startSec,
                                         double endSec) {
  // Not-a-number and infinite times have no frame; they are refused before any arithmetic.
  if (!std::isfinite(startSec) || !std::isfinite(endSec)) return std::nullopt;
  const auto reader = audio::AudioFileReader::open(input);
  if (!reader) return std::nullopt;
  const audio::AudioFormat format = reader->processingFormat();
  const double sr = format.sampleRate;
  // For example, 1.5 s at 48000 Hz gives frame 72000. A negative start is clamped to frame 0.
  const int64_t startFrame = std::max<int64_t>(zvToInt64Saturating(startSec * sr), 0);
  // When endSec is before startSec, the end equals the start, so the check below refuses the
  // range.
  const int64_t endFrame = std::min(reader->length(), zvToInt64Saturating(std::max(startSec, endSec) * sr));
  if (endFrame <= startFrame) return std::nullopt;

  OutputPlacement placement(input, output);
  if (!placement.usable()) return std::nullopt;
  placement.clearOutput();
  auto writer = audio::AudioFileWriter::create(placement.writePath(), format);
  if (!writer) return std::nullopt;
  int64_t copied = 0;
  // The writer is closed only after a successful copy, because && short-circuits.
  const bool ok = copyFrames(*reader, *writer, startFrame, endFrame - startFrame, copied) && writer->close();
  if (!ok || !placement.commit()) return std::nullopt;
  // The duration counts the frames actually copied, which can be fewer than asked for when the
  // file held fewer frames than it stated.
  return TrimmedFile{fileUrlText(output), static_cast<double>(copied) / sr};
}
