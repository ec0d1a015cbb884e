#include "audio/files/ffmpeg_reader.h"

#include <algorithm>
#include <cstring>

#include "audio/files/ffmpeg_decoder.h"

namespace audio {
namespace {

// Demuxers land on packet boundaries, and a lossy decoder restarted there
// needs the preceding frames (transform overlap, bit reservoir) before its
// output matches a decode from the start; starting this far before the
// target and discarding up to it gives the same samples.
constexpr int64_t kSeekPreRollFrames = 8192;

class FfmpegReader final : public AudioFileReader {
 public:
  explicit FfmpegReader(std::unique_ptr<FfmpegDecoder> decoder) : decoder_(std::move(decoder)) {}

  // The container's exact length where it states one; otherwise one pass
  // counting what the decoder outputs. False when that pass fails.
  bool measureLength() {
    if (auto stated = decoder_->statedLength()) {
      length_ = *stated;
      return true;
    }
    int64_t end = 0;
    for (;;) {
      const FfmpegDecoder::Step step = decoder_->next(block_);
      if (step == FfmpegDecoder::Step::Error) return false;
      if (step == FfmpegDecoder::Step::End) break;
      end = std::max(end, block_.start + block_.frames);
    }
    length_ = end;
    block_.frames = 0;
    return seek(0);
  }

  AudioFormat processingFormat() const override { return decoder_->format(); }
  const FileFormatInfo& fileFormatInfo() const override { return decoder_->info(); }
  int64_t length() const override { return length_; }
  int64_t framePosition() const override { return position_; }

  bool seek(int64_t frame) override {
    if (frame < 0 || frame > length_) return false;
    // The pre-roll may reach into the priming frames before frame 0, which
    // the decoder needs too. A landing past the target (a demuxer with a
    // coarse index) retries from the first packet.
    return seekFrom(frame, false) || seekFrom(frame, true);
  }

  int64_t read(PCMBuffer& into, uint32_t frames) override {
    into.setFrameLength(0);
    if (into.format() != decoder_->format()) return -1;
    const int64_t wanted = std::min<int64_t>(std::min(frames, into.frameCapacity()), length_ - position_);
    int64_t done = 0;
    while (done < wanted) {
      if (used_ == block_.frames) {
        const FfmpegDecoder::Step step = nextBlock();
        if (step == FfmpegDecoder::Step::Error) return -1;
        if (step == FfmpegDecoder::Step::End) break;
      }
      const int64_t n = std::min<int64_t>(wanted - done, block_.frames - used_);
      for (uint32_t c = 0; c < block_.channels.size(); ++c)
        std::memcpy(into.channel(c) + done, block_.channels[c].data() + used_, static_cast<size_t>(n) * sizeof(float));
      used_ += static_cast<uint32_t>(n);
      done += n;
      position_ += n;
    }
    into.setFrameLength(static_cast<uint32_t>(done));
    return done;
  }

 private:
  FfmpegDecoder::Step nextBlock() {
    used_ = 0;
    const FfmpegDecoder::Step step = decoder_->next(block_);
    if (step != FfmpegDecoder::Step::Block) block_.frames = 0;
    return step;
  }

  // Decodes forward from the pre-roll point (or the first packet) and
  // discards up to `frame`; false when the demuxer landed past `frame` or
  // decoding failed.
  bool seekFrom(int64_t frame, bool fromFirstPacket) {
    if (!(fromFirstPacket ? decoder_->rewind() : decoder_->seekBefore(frame - kSeekPreRollFrames))) return false;
    for (;;) {
      const FfmpegDecoder::Step step = nextBlock();
      if (step == FfmpegDecoder::Step::Error) return false;
      if (step == FfmpegDecoder::Step::End) break;  // stated length beyond the data: reads give 0
      if (block_.start > frame) return false;
      if (block_.start + block_.frames > frame) {
        used_ = static_cast<uint32_t>(frame - block_.start);
        break;
      }
    }
    position_ = frame;
    return true;
  }

  std::unique_ptr<FfmpegDecoder> decoder_;
  int64_t length_ = 0;
  int64_t position_ = 0;
  DecodedBlock block_;  // decoded frames; [used_, frames) not yet handed out
  uint32_t used_ = 0;
};

}  // namespace

std::shared_ptr<AudioFileReader> openWithFfmpeg(FileDescriptor fd, const std::string& path) {
  auto decoder = FfmpegDecoder::open(std::move(fd), path);
  if (!decoder) return nullptr;
  auto reader = std::make_shared<FfmpegReader>(std::move(decoder));
  return reader->measureLength() ? reader : nullptr;
}

}  // namespace audio
