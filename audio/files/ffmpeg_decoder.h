#pragma once
// Decodes the best audio stream of a file through libavformat/libavcodec
// into float planar blocks placed on the file's timeline, where frame 0 is
// the first frame the decoder outputs after the encoder's priming (which
// libavcodec drops using the container's skip-samples information).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/files/audio_file_reader.h"
#include "audio/files/file_descriptor.h"

namespace audio {

struct DecodedBlock {
  int64_t start = 0;  // timeline frame of the block's first frame
  uint32_t frames = 0;
  std::vector<std::vector<float>> channels;
};

class FfmpegDecoder {
 public:
  // Reads through `fd` only, never by path: `path` names the input for
  // format probing. nullptr when no audio stream decodes.
  static std::unique_ptr<FfmpegDecoder> open(FileDescriptor fd, const std::string& path);
  ~FfmpegDecoder();

  AudioFormat format() const { return format_; }
  const FileFormatInfo& info() const { return info_; }

  // The stream's frame count when the container states it exactly: the
  // MPEG-4 family, whose edit list fixes the presentation length. Decoders
  // may output padding beyond it.
  std::optional<int64_t> statedLength() const;

  enum class Step { Block, End, Error };
  Step next(DecodedBlock& block);

  // Moves the demuxer to a point at or before `frame` (it may land early,
  // never on purpose late); the next block tells where it landed. A frame
  // before the first packet (priming has negative frames) means the first
  // packet.
  bool seekBefore(int64_t frame);
  bool rewind();  // to the first packet, where every demuxer can go

 private:
  struct Resources;  // the libav contexts, freed in dependency order
  explicit FfmpegDecoder(FileDescriptor fd);
  bool openInput(const std::string& path);
  bool openCodec();
  enum class Received { Block, NeedInput, End, Error };
  Received receive(DecodedBlock& block);
  bool feedPacket();
  bool convert(DecodedBlock& block);
  bool prepareConverter();
  bool seekTo(int64_t timestamp);

  FileDescriptor fd_;
  std::unique_ptr<Resources> res_;
  int stream_ = -1;
  AudioFormat format_;
  FileFormatInfo info_;
  int64_t origin_ = 0;                    // stream time of timeline frame 0, in frames
  int64_t firstPacketTime_ = 0;           // in the stream's time base
  std::optional<int64_t> expectedStart_;  // where the next block starts when it carries no timestamp
  bool draining_ = false;
  bool sawPacket_ = false;
  std::optional<DecodedBlock> firstBlock_;  // decoded while opening, handed out by the first next()
};

}  // namespace audio
