/*
 * Decodes MP3 through libmpg123 into per-channel float buffers. openWithMpg123 moves the caller's
 * descriptor into a heap FileDescriptor and sets up a handle on it through openOn, which installs
 * read and seek callbacks, forces float output, pins the format and scans the whole file for its
 * length. On success both go to an Mpg123Reader; on failure the descriptor goes back to the
 * caller, rewound. The reader pulls interleaved floats in chunks into a scratch vector, spreads
 * them over the caller's buffer with deinterleaveInto, and keeps its own frame position, which
 * seek sets to where libmpg123 lands.
 */
#include "audio/files/mpg123_reader.h"

#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "audio/files/deinterleave.h"
#include "platform/system_log.h"

namespace audio {
namespace {

// Frames asked of each mpg123_read call; for stereo, the scratch vector holds 8192 floats.
constexpr size_t kChunkFrames = 4096;

// libmpg123 reaches the file only through these, so the descriptor's
// lifetime stays ours.
ssize_t readFile(void* data, void* out, size_t bytes) {
  // Only a read interrupted by a signal (EINTR) is retried. A byte count (0 at the end of the
  // file) or any other failure goes back to libmpg123 unchanged.
  for (;;) {
    const ssize_t got = ::read(static_cast<FileDescriptor*>(data)->get(), out, bytes);
    if (got >= 0 || errno != EINTR) return got;
  }
}

off_t seekFile(void* data, off_t offset, int whence) {
  return ::lseek(static_cast<FileDescriptor*>(data)->get(), offset, whence);
}

// These remarks go to the debug log because the handle is set MPG123_QUIET and prints nothing
// itself.
void logRemark(mpg123_handle* mh, const char* what) {
  platform::logSystemDebug(std::string("MP3 decoder: ") + what + ": " + mpg123_strerror(mh));
}

// mpg123_close ends what mpg123_open_handle set up, and only then does mpg123_delete free the
// handle. The descriptor is closed by its own owner, not here.
struct HandleCloser {
  void operator()(mpg123_handle* mh) const {
    mpg123_close(mh);
    mpg123_delete(mh);
  }
};
using Handle = std::unique_ptr<mpg123_handle, HandleCloser>;

class Mpg123Reader final : public AudioFileReader {
 public:
  // The scratch vector holds kChunkFrames × channels floats, so one chunk of interleaved frames
  // always fits.
  Mpg123Reader(std::unique_ptr<FileDescriptor> fd, Handle mh, AudioFormat format, int64_t length)
      : fd_(std::move(fd)),
        mh_(std::move(mh)),
        format_(format),
        info_{"MPEG", "MPEG Layer III", 0},
        length_(length),
        interleaved_(kChunkFrames * format.channels) {}

  AudioFormat processingFormat() const override { return format_; }
  const FileFormatInfo& fileFormatInfo() const override { return info_; }
  int64_t length() const override { return length_; }
  int64_t framePosition() const override { return position_; }

  // Frames outside 0..length are refused, and length itself is accepted as the end. position_
  // takes whatever frame libmpg123 reports, so framePosition stays accurate even when the result
  // is false because the landing frame differs from the one asked for.
  bool seek(int64_t frame) override {
    if (frame < 0 || frame > length_) return false;
    const off_t landed = mpg123_seek(mh_.get(), static_cast<off_t>(frame), SEEK_SET);
    if (landed < 0) {
      logRemark(mh_.get(), "seek failed");
      return false;
    }
    position_ = landed;
    return landed == frame;
  }

  int64_t read(PCMBuffer& into, uint32_t frames) override {
    into.setFrameLength(0);
    if (into.format() != format_) return -1;
    // Capped by the frames asked for, the buffer's capacity and the frames left: with length 1000,
    // position 900 and 4096 asked, wanted is 100.
    const int64_t wanted = std::min<int64_t>(std::min(frames, into.frameCapacity()), length_ - position_);
    const size_t frameBytes = sizeof(float) * format_.channels;
    int64_t done = 0;
    while (done < wanted) {
      const auto asked = static_cast<size_t>(std::min<int64_t>(kChunkFrames, wanted - done));
      size_t bytes = 0;
      const int status = mpg123_read(mh_.get(), interleaved_.data(), asked * frameBytes, &bytes);
      // Bytes are turned into frames: for stereo float a frame is 8 bytes, so 800 bytes give 100
      // frames.
      const auto got = static_cast<int64_t>(bytes / frameBytes);
      // The frames decoded are copied before the status is checked, so a last chunk that comes
      // with MPG123_DONE still counts.
      deinterleaveInto(into, done, interleaved_.data(), got);
      done += got;
      position_ += got;
      if (status == MPG123_DONE) break;
      if (status != MPG123_OK) {
        logRemark(mh_.get(), "decoding stopped");
        return -1;
      }
      // An OK status that yields no frames would otherwise loop forever.
      if (got == 0) break;
    }
    into.setFrameLength(static_cast<uint32_t>(done));
    return done;
  }

 private:
  std::unique_ptr<FileDescriptor> fd_;  // at a fixed address: libmpg123 holds a pointer to it
  Handle mh_;
  AudioFormat format_;
  FileFormatInfo info_;
  int64_t length_;
  int64_t position_ = 0;
  std::vector<float> interleaved_;
};

// Sets the handle up on `fd` and finds the format and the exact length.
bool openOn(mpg123_handle* mh, FileDescriptor* fd, AudioFormat& format, int64_t& length) {
  // FORCE_FLOAT makes the output 32-bit float, matching the float scratch vector. GAPLESS trims
  // the encoder's delay and padding. Removing AUTO_RESAMPLE keeps the file's own rate.
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0);
  mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0);
  // The fd pointer given to mpg123_open_handle is the data pointer that readFile and seekFile cast
  // back.
  if (mpg123_replace_reader_handle(mh, readFile, seekFile, nullptr) != MPG123_OK ||
      mpg123_open_handle(mh, fd) != MPG123_OK)
    return false;
  long rate = 0;
  int channels = 0, encoding = 0;
  // Any other encoding is refused, because read() sizes frames as sizeof(float) per channel.
  if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32) return false;
  // Later frames must not change the format under the reader.
  mpg123_format_none(mh);
  // After format_none, only the first frame's rate and channel count at 32-bit float are allowed.
  if (mpg123_format(mh, rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK) return false;
  // Counting every frame gives the length of what the file holds, whatever
  // its tag claims (a file cut short), and the index that makes seeks exact.
  if (mpg123_scan(mh) != MPG123_OK) {
    logRemark(mh, "scan failed");
    return false;
  }
  // After the scan this is the frame count; a negative value (unknown) fails the check below.
  length = mpg123_length(mh);
  format = {static_cast<double>(rate), static_cast<uint32_t>(channels)};
  return length >= 0 && format.valid();
}

}  // namespace

bool looksLikeMp3(const FileDescriptor& fd) {
  unsigned char head[4] = {};
  // Files shorter than four bytes are not MP3. pread leaves the descriptor's offset where it was.
  if (::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  // An ID3v2 tag begins with the bytes "ID3".
  if (head[0] == 'I' && head[1] == 'D' && head[2] == '3') return true;
  // Frame sync, MPEG version not reserved, layer III.
  return head[0] == 0xff && (head[1] & 0xe0) == 0xe0 && (head[1] & 0x18) != 0x08 && (head[1] & 0x06) == 0x02;
}

std::shared_ptr<AudioFileReader> openWithMpg123(FileDescriptor& fd) {
  static std::once_flag initialised;
  // mpg123_init runs once per process, even when several opens happen at the same time.
  std::call_once(initialised, [] { mpg123_init(); });
  int error = MPG123_OK;
  Handle mh(mpg123_new(nullptr, &error));
  if (!mh) return nullptr;
  // The descriptor moves to the heap so its address stays fixed when ownership passes to the
  // reader.
  auto owned = std::make_unique<FileDescriptor>(std::move(fd));
  AudioFormat format;
  int64_t length = 0;
  if (!openOn(mh.get(), owned.get(), format, length)) {
    // The handle is destroyed first, so libmpg123 drops its pointer to owned before the descriptor
    // is moved back. The offset is then rewound so the next opener starts at 0.
    mh.reset();
    fd = std::move(*owned);
    ::lseek(fd.get(), 0, SEEK_SET);
    return nullptr;
  }
  return std::make_shared<Mpg123Reader>(std::move(owned), std::move(mh), format, length);
}

}  // namespace audio
