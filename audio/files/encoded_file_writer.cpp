#include "audio/files/encoded_file_writer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "audio/files/audio_file_writer.h"
#include "audio/files/mp4_audio_writer.h"

namespace audio {
namespace {

std::string lowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

std::optional<Mp4Flavour> mp4Flavour(const std::string& ext) {
  if (ext == ".m4a" || ext == ".m4b") return Mp4Flavour::AppleAudio;
  if (ext == ".mp4") return Mp4Flavour::Mpeg4;
  if (ext == ".mov") return Mp4Flavour::QuickTime;
  return std::nullopt;
}

// Naming big-endian for AIFF would make libsndfile write AIFF-C instead of
// plain AIFF, and naming it for WAV a RIFX file few programs read: only CAF
// takes an order asked for.
PcmByteOrder pcmByteOrder(const std::string& path, std::optional<ByteOrder> asked) {
  if (!asked || pcmContainerForPath(path) != PcmContainer::Caf) return PcmByteOrder::Container;
  return *asked == ByteOrder::Big ? PcmByteOrder::Big : PcmByteOrder::Little;
}

}  // namespace

std::unique_ptr<EncodedFileWriter> EncodedFileWriter::create(const std::string& path,
                                                             const EncodedFileSettings& settings) {
  if (!settings.format.valid()) return nullptr;
  // A finished render: written once and whole, in the container's own byte
  // order, or in CAF the one asked for.
  if (settings.codec == EncodedCodec::Pcm16)
    return AudioFileWriter::create(path, settings.format, {pcmByteOrder(path, settings.pcmOrder), false});
  const auto flavour = mp4Flavour(lowerExtension(path));
  return flavour ? Mp4AudioWriter::create(path, *flavour, settings) : nullptr;
}

}  // namespace audio
