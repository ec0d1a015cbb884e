#include "audio/files/encoded_file_writer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "audio/files/mp4_audio_writer.h"
#include "audio/files/pcm16_file_writer.h"

namespace audio {
namespace {

std::string lowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

std::optional<Pcm16Container> pcmContainer(const std::string& ext) {
  if (ext == ".wav" || ext == ".wave") return Pcm16Container::Wav;
  if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") return Pcm16Container::Aiff;
  if (ext == ".caf") return Pcm16Container::Caf;
  return std::nullopt;
}

std::optional<Mp4Flavour> mp4Flavour(const std::string& ext) {
  if (ext == ".m4a" || ext == ".m4b") return Mp4Flavour::AppleAudio;
  if (ext == ".mp4") return Mp4Flavour::Mpeg4;
  if (ext == ".mov") return Mp4Flavour::QuickTime;
  return std::nullopt;
}

}  // namespace

std::unique_ptr<EncodedFileWriter> EncodedFileWriter::create(const std::string& path,
                                                             const EncodedFileSettings& settings) {
  if (!settings.format.valid()) return nullptr;
  const std::string ext = lowerExtension(path);
  if (settings.codec == EncodedCodec::Pcm16) {
    const auto container = pcmContainer(ext);
    return container ? Pcm16FileWriter::create(path, *container, settings.format, settings.pcmOrder) : nullptr;
  }
  const auto flavour = mp4Flavour(ext);
  return flavour ? Mp4AudioWriter::create(path, *flavour, settings) : nullptr;
}

}  // namespace audio
