/*
 * Writes 16-bit PCM WAV, AIFF or CAF through libsndfile. create checks the format, opens the file
 * with the container's format bits and turns clipping on. write interleaves each buffer's planar
 * channels into a reused vector in chunks and passes them to sf_writef_float. close ends the file
 * once and remembers the result, which later calls and the destructor return.
 */
#include "audio/files/pcm16_file_writer.h"

#include <sndfile.h>

#include <algorithm>

namespace audio {
namespace {

// Frames interleaved per sf_writef_float call; the scratch vector holds 4096 × channels floats.
constexpr uint32_t kChunkFrames = 4096;

int majorFormat(Pcm16Container container) {
  switch (container) {
    case Pcm16Container::Wav: return SF_FORMAT_WAV;
    case Pcm16Container::Aiff: return SF_FORMAT_AIFF;
    case Pcm16Container::Caf: return SF_FORMAT_CAF;
  }
  return 0;
}

// Naming big-endian for AIFF would make libsndfile write AIFF-C instead of
// plain AIFF, and naming it for WAV a RIFX file few programs read: only CAF
// takes an order asked for.
int byteOrder(Pcm16Container container, std::optional<ByteOrder> order) {
  // WAV, AIFF, or no order given, all get SF_ENDIAN_FILE, the container's default order.
  if (container != Pcm16Container::Caf || !order) return SF_ENDIAN_FILE;
  return *order == ByteOrder::Big ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE;
}

SNDFILE* handle(void* file) { return static_cast<SNDFILE*>(file); }

}  // namespace

std::unique_ptr<Pcm16FileWriter> Pcm16FileWriter::create(const std::string& path, Pcm16Container container,
                                                         AudioFormat format, std::optional<ByteOrder> order) {
  // Rates above INT_MAX are refused because SF_INFO's samplerate is an int.
  if (!format.valid() || format.sampleRate > 0x7fffffff) return nullptr;
  SF_INFO info{};
  info.samplerate = static_cast<int>(format.sampleRate);
  info.channels = static_cast<int>(format.channels);
  info.format = majorFormat(container) | SF_FORMAT_PCM_16 | byteOrder(container, order);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return nullptr;
  // Stretched audio can overshoot full scale; without clipping it would wrap.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return std::unique_ptr<Pcm16FileWriter>(new Pcm16FileWriter(file, format));
}

Pcm16FileWriter::Pcm16FileWriter(void* file, AudioFormat format)
    : file_(file), format_(format), interleaved_(static_cast<size_t>(kChunkFrames) * format.channels) {}

Pcm16FileWriter::~Pcm16FileWriter() { close(); }

bool Pcm16FileWriter::write(const PCMBuffer& buffer) {
  // Refused after close and on a format mismatch. A failed write returns false, with earlier
  // chunks already in the file.
  if (closed_ || buffer.format() != format_) return false;
  const uint32_t channels = format_.channels;
  const uint32_t frames = buffer.frameLength();
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(kChunkFrames, frames - done);
    for (uint32_t c = 0; c < channels; ++c) {
      const float* src = buffer.channel(c) + done;
      // For stereo, channel c of frame f goes to index 2f + c.
      for (uint32_t f = 0; f < n; ++f) interleaved_[static_cast<size_t>(f) * channels + c] = src[f];
    }
    if (sf_writef_float(handle(file_), interleaved_.data(), n) != n) return false;
    done += n;
  }
  return true;
}

bool Pcm16FileWriter::close() {
  // The first call closes the file and stores whether sf_close succeeded; later calls return that
  // result without closing again.
  if (!closed_) closed_ = sf_close(handle(file_)) == 0;
  return *closed_;
}

}  // namespace audio
