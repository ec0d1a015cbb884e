#include "audio/files/audio_file_writer.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/outside_path.h"

namespace audio {
namespace {

// Frames interleaved per library call; the scratch buffer holds this many.
constexpr uint32_t kChunkFrames = 4096;

int majorFormat(PcmContainer container) {
  switch (container) {
    case PcmContainer::Wav: return SF_FORMAT_WAV;
    case PcmContainer::Caf: return SF_FORMAT_CAF;
    case PcmContainer::Aiff: return SF_FORMAT_AIFF;
  }
  return 0;
}

int sndfileByteOrder(PcmByteOrder order) {
  switch (order) {
    case PcmByteOrder::Little: return SF_ENDIAN_LITTLE;
    case PcmByteOrder::Big: return SF_ENDIAN_BIG;
    case PcmByteOrder::Container: return SF_ENDIAN_FILE;
  }
  return SF_ENDIAN_FILE;
}

SNDFILE* handle(void* file) { return static_cast<SNDFILE*>(file); }

}  // namespace

std::optional<PcmContainer> pcmContainerForPath(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".wav" || ext == ".wave") return PcmContainer::Wav;
  if (ext == ".caf") return PcmContainer::Caf;
  if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") return PcmContainer::Aiff;
  return std::nullopt;
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const std::string& path, AudioFormat format,
                                                         PcmFileOptions options) {
  const auto container = pcmContainerForPath(path);
  if (!container || !format.valid() || format.sampleRate > 0x7fffffff) return nullptr;
  SF_INFO info{};
  info.samplerate = static_cast<int>(format.sampleRate);
  info.channels = static_cast<int>(format.channels);
  // The container's own order is named as "file": naming big-endian for
  // AIFF would make libsndfile write AIFF-C instead of plain AIFF.
  info.format = majorFormat(*container) | SF_FORMAT_PCM_16 | sndfileByteOrder(options.byteOrder);
  if (!platform::outputPathUsable(path)) return nullptr;
  auto temporary = platform::createTemporaryBeside(path);
  if (!temporary) return nullptr;
  // libsndfile owns the descriptor from here, also when it refuses it.
  SNDFILE* file = sf_open_fd(temporary->fd.release(), SFM_WRITE, &info, SF_TRUE);
  // The header is written: the file takes the path's place at once, so that
  // a take stands there, readable, for as long as it grows.
  if (!file || !platform::renameOverOutput(temporary->path, path)) {
    if (file) sf_close(file);
    ::unlink(temporary->path.c_str());
    return nullptr;
  }
  // Full scale is the limit: without clipping, 1.5 would wrap to a loud
  // negative sample.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  if (options.headerAfterEveryWrite) sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  return std::unique_ptr<AudioFileWriter>(new AudioFileWriter(file, format));
}

AudioFileWriter::AudioFileWriter(void* file, AudioFormat format)
    : file_(file), format_(format), interleaved_(static_cast<size_t>(kChunkFrames) * format.channels) {}

AudioFileWriter::~AudioFileWriter() { close(); }

bool AudioFileWriter::write(const PCMBuffer& buffer) { return write(buffer, 0, buffer.frameLength()); }

bool AudioFileWriter::write(const PCMBuffer& buffer, uint32_t offset, uint32_t frames) {
  if (closed_ || buffer.format() != format_ || offset > buffer.frameLength() ||
      frames > buffer.frameLength() - offset) {
    return false;
  }
  const uint32_t channels = format_.channels;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(kChunkFrames, frames - done);
    for (uint32_t c = 0; c < channels; ++c) {
      const float* src = buffer.channel(c) + offset + done;
      for (uint32_t f = 0; f < n; ++f) interleaved_[static_cast<size_t>(f) * channels + c] = src[f];
    }
    if (sf_writef_float(handle(file_), interleaved_.data(), n) != n) return false;
    done += n;
  }
  return true;
}

bool AudioFileWriter::close() {
  if (!closed_) closed_ = sf_close(handle(file_)) == 0;
  return *closed_;
}

}  // namespace audio
