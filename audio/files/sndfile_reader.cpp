/*
 * Decodes the files libsndfile accepts into per-channel floats. openWithSndfile moves the
 * descriptor to the heap and opens it through virtual I/O callbacks. Streams with an invalid
 * format or no known frame count are refused, and the descriptor goes back to the caller.
 * SndfileReader owns both the descriptor and the SNDFILE, names the container and encoding through
 * libsndfile's format info, and reads chunks of interleaved frames that deinterleaveInto spreads
 * over the caller's buffer, keeping its own position count.
 */
#include "audio/files/sndfile_reader.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "audio/files/deinterleave.h"

namespace audio {
namespace {

// libsndfile decodes into interleaved frames; this many at a time keeps the
// scratch buffer small while amortising the call cost.
constexpr sf_count_t kChunkFrames = 4096;

// libsndfile reaches the file only through these, so the descriptor's
// lifetime stays ours (sf_open_fd closes it when an open fails, whatever
// its close flag says).
int fdOf(void* data) { return static_cast<const FileDescriptor*>(data)->get(); }

// The file size from fstat, or -1 when fstat fails.
sf_count_t fileLength(void* data) {
  struct stat st {};
  return ::fstat(fdOf(data), &st) == 0 ? st.st_size : -1;
}

sf_count_t seekFile(sf_count_t offset, int whence, void* data) { return ::lseek(fdOf(data), offset, whence); }

// Only reads interrupted by a signal are retried; other results go back to libsndfile unchanged.
sf_count_t readFile(void* out, sf_count_t bytes, void* data) {
  for (;;) {
    const ssize_t got = ::read(fdOf(data), out, static_cast<size_t>(bytes));
    if (got >= 0 || errno != EINTR) return got;
  }
}

sf_count_t tellFile(void* data) { return ::lseek(fdOf(data), 0, SEEK_CUR); }

// The write slot is null: the file is only ever opened for reading.
SF_VIRTUAL_IO descriptorIo{fileLength, seekFile, readFile, nullptr, tellFile};

// Bits per sample for each known subtype. Any subtype not listed gives 0.
uint32_t bitsOf(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16: return 16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24: return 24;
    case SF_FORMAT_ALAC_20: return 20;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
    case SF_FORMAT_FLOAT: return 32;
    case SF_FORMAT_DOUBLE: return 64;
    default: return 0;
  }
}

// An empty name when libsndfile has no info for the code.
std::string formatName(SNDFILE* file, int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(file, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) return {};
  return info.name;
}

FileFormatInfo describe(SNDFILE* file, int format) {
  // The format word splits into container (TYPEMASK) and encoding (SUBMASK). A 16-bit WAV gives
  // WAV's name, 16-bit PCM's name and 16.
  const int subtype = format & SF_FORMAT_SUBMASK;
  return {formatName(file, format & SF_FORMAT_TYPEMASK), formatName(file, subtype), bitsOf(subtype)};
}

class SndfileReader final : public AudioFileReader {
 public:
  SndfileReader(std::unique_ptr<FileDescriptor> fd, SNDFILE* file, const SF_INFO& info)
      : fd_(std::move(fd)),
        file_(file),
        format_{static_cast<double>(info.samplerate), static_cast<uint32_t>(info.channels)},
        info_(describe(file, info.format)),
        length_(info.frames),
        interleaved_(static_cast<size_t>(kChunkFrames) * format_.channels) {}

  // The body runs before the members are destroyed, so the SNDFILE is closed while fd_ still
  // exists.
  ~SndfileReader() override { sf_close(file_); }

  AudioFormat processingFormat() const override { return format_; }
  const FileFormatInfo& fileFormatInfo() const override { return info_; }
  int64_t length() const override { return length_; }
  int64_t framePosition() const override { return position_; }

  // Frames outside 0..length are refused. position_ follows the frame libsndfile lands on, even
  // when that differs from the request.
  bool seek(int64_t frame) override {
    if (frame < 0 || frame > length_) return false;
    const sf_count_t landed = sf_seek(file_, frame, SEEK_SET);
    if (landed < 0) return false;
    position_ = landed;
    return landed == frame;
  }

  int64_t read(PCMBuffer& into, uint32_t frames) override {
    into.setFrameLength(0);
    if (into.format() != format_) return -1;
    // Not capped by the frames left; the end of the file shows up as a short read below.
    const sf_count_t wanted = std::min(frames, into.frameCapacity());
    sf_count_t done = 0;
    while (done < wanted) {
      const sf_count_t asked = std::min(kChunkFrames, wanted - done);
      const sf_count_t got = sf_readf_float(file_, interleaved_.data(), asked);
      if (got < 0) return -1;
      deinterleaveInto(into, done, interleaved_.data(), got);
      done += got;
      position_ += got;
      if (got < asked) {
        // A short read is the end of the file unless libsndfile says otherwise.
        if (sf_error(file_) != SF_ERR_NO_ERROR) return -1;
        break;
      }
    }
    into.setFrameLength(static_cast<uint32_t>(done));
    return done;
  }

 private:
  std::unique_ptr<FileDescriptor> fd_;  // at a fixed address: libsndfile holds a pointer to it
  SNDFILE* file_;
  AudioFormat format_;
  FileFormatInfo info_;
  int64_t length_;
  int64_t position_ = 0;
  std::vector<float> interleaved_;
};

}  // namespace

std::shared_ptr<AudioFileReader> openWithSndfile(FileDescriptor& fd) {
  auto owned = std::make_unique<FileDescriptor>(std::move(fd));
  SF_INFO info{};
  // owned is the user-data pointer that each callback gets back through fdOf.
  SNDFILE* file = sf_open_virtual(&descriptorIo, SFM_READ, &info, owned.get());
  if (file == nullptr) {
    fd = std::move(*owned);
    return nullptr;
  }
  // Streams without a frame count cannot give an exact length; FFmpeg can
  // count them instead.
  const AudioFormat format{static_cast<double>(info.samplerate), static_cast<uint32_t>(info.channels)};
  // SF_COUNT_MAX in frames marks a stream whose length libsndfile does not know.
  if (!format.valid() || info.frames < 0 || info.frames == SF_COUNT_MAX) {
    sf_close(file);
    fd = std::move(*owned);
    return nullptr;
  }
  return std::make_shared<SndfileReader>(std::move(owned), file, info);
}

}  // namespace audio
