/*
 * Opens a local file through a checked descriptor with FFmpeg, limited to the file protocol and a
 * fixed list of containers, then finds the best video stream. For a thumbnail it decodes the first
 * frame at or after a chosen time, scales it to RGB24 with libswscale and turns it upright in
 * quarter turns. openLocal serves both isLocalVideo and grabThumbnailFrame. Each call opens and
 * frees its own demuxer and decoder, and nothing is shared between calls.
 */
#include "modules/quenlow-audio/transport/video_frame_grabber.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/files/descriptor_io.h"
#include "audio/files/ffmpeg_handles.h"
#include "audio/files/ffmpeg_log.h"
#include "platform/outside_path.h"

namespace {

constexpr double kThumbnailFraction = 0.1;
constexpr double kThumbnailMaxSec = 5;
constexpr double kShortVideoSec = 2;
// Local files only, and no container that can pull in other files or URLs
// (playlists, concatenation, image sequences).
constexpr const char* kAllowedFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts";

struct ScalerFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using audio::ffmpeg::Codec;
using audio::ffmpeg::Frame;

// A demuxer reading one checked descriptor; members go in reverse order, the
// demuxer first.
struct LocalVideo {
  // Members are destroyed in reverse order, so the demuxer is freed before the descriptor I/O and
  // the descriptor it reads through.
  platform::FileDescriptor fd;
  audio::DescriptorIo io;
  audio::ffmpeg::Input format;
};

std::unique_ptr<LocalVideo> openLocal(const std::string& path) {
  audio::routeFfmpegLog();
  auto video = std::make_unique<LocalVideo>();
  video->fd = platform::openRegularFile(path);
  if (!video->fd.valid()) return nullptr;
  video->io = audio::makeDescriptorIo(video->fd);
  AVFormatContext* raw = avformat_alloc_context();
  // avformat_free_context accepts null, so this one branch covers either allocation failing.
  if (!video->io || !raw) {
    avformat_free_context(raw);
    return nullptr;
  }
  audio::readOnlyThrough(*raw, *video->io);
  AVDictionary* options = nullptr;
  // Only the file protocol and the listed containers may be opened, so a container cannot reach
  // out to other files or URLs.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kAllowedFormats, 0);
  // The name only guides probing; the bytes come through the descriptor.
  const int status = avformat_open_input(&raw, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (status < 0) return nullptr;  // lavf freed the context
  // The context is owned by video only after a successful open, so the early return below frees it
  // through video's destructor.
  video->format.reset(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return nullptr;
  return video;
}

// Clockwise quarter turns that make the stored frame upright.
int quarterTurns(const AVStream& stream) {
  const auto* matrix =
      reinterpret_cast<const int32_t*>(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (!matrix) return 0;
  const double degrees = -av_display_rotation_get(matrix);  // counter-clockwise → clockwise
  if (!std::isfinite(degrees)) return 0;
  // For example, a matrix rotation of -90 gives 90 degrees clockwise and one turn, and 90 gives
  // lround(-1) % 4 = -1, which becomes 3 turns after adding 4.
  return static_cast<int>(((std::lround(degrees / 90) % 4) + 4) % 4);
}

Frame decodeFrameAt(AVFormatContext& format, int index, AVCodecContext& codec, double seconds) {
  const AVStream& stream = *format.streams[index];
  // The target is in the stream's time base. At 0 s no seek happens and decoding starts from the
  // beginning.
  const int64_t target = av_rescale_q(std::llround(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, stream.time_base);
  // A backward seek lands on a keyframe at or before the target, so decoding forward can reach it.
  if (seconds > 0) av_seek_frame(&format, index, target, AVSEEK_FLAG_BACKWARD);
  audio::ffmpeg::Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc()), last;
  bool draining = false;
  for (;;) {
    const int got = avcodec_receive_frame(&codec, frame.get());
    if (got == 0) {
      // A frame with no timestamp is taken as it is, since it cannot be compared with the target.
      if (frame->best_effort_timestamp == AV_NOPTS_VALUE || frame->best_effort_timestamp >= target) return frame;
      // A copy of the latest frame before the target is kept, so a target past the last frame
      // still yields an image.
      last.reset(av_frame_clone(frame.get()));
      av_frame_unref(frame.get());
      continue;
    }
    // EAGAIN means the decoder wants more input. Any other result, or any result after draining
    // has begun, ends the loop with last, which is empty if no earlier frame was decoded.
    if (got != AVERROR(EAGAIN) || draining) return last;  // past the end: the last frame there is
    if (av_read_frame(&format, packet.get()) < 0) {
      draining = true;
      // At end of file a null packet flushes the decoder, and the loop keeps receiving the frames
      // it still holds.
      avcodec_send_packet(&codec, nullptr);
      continue;
    }
    // Packets from other streams are dropped unread.
    if (packet->stream_index == index) avcodec_send_packet(&codec, packet.get());
    av_packet_unref(packet.get());
  }
}

RgbImage scaled(const AVFrame& frame, int width, int height) {
  // Rows are tightly packed, width * 3 bytes each, matching the single stride passed to sws_scale.
  RgbImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  std::unique_ptr<SwsContext, ScalerFree> scaler(
      sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width, height,
                     AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
  // An empty image signals failure; grabThumbnailFrame checks pixels.empty().
  if (!scaler) return {};
  uint8_t* planes[1] = {image.pixels.data()};
  const int strides[1] = {width * 3};
  sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
  return image;
}

RgbImage turnedClockwise(const RgbImage& in) {
  RgbImage out{in.height, in.width, std::vector<uint8_t>(in.pixels.size())};
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      const uint8_t* src = &in.pixels[(static_cast<size_t>(y) * in.width + x) * 3];
      // Pixel (x, y) moves to row x and column out.width-1-y. For example, in a 2×1 image, pixel
      // (1, 0) lands in row 1 of the 1×2 result.
      uint8_t* dst = &out.pixels[(static_cast<size_t>(x) * out.width + (out.width - 1 - y)) * 3];
      std::copy(src, src + 3, dst);
    }
  }
  return out;
}

}  // namespace

bool isLocalVideo(const std::string& path) {
  const auto video = openLocal(path);
  return video && av_find_best_stream(video->format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0;
}

double thumbnailFrameTime(double durationSec) {
  if (!std::isfinite(durationSec) || durationSec <= kShortVideoSec) return 0;
  // For example, 60 s gives min(6, 5) = 5 s, 20 s gives 2 s, and 2 s or less gives 0.
  return std::min(kThumbnailFraction * durationSec, kThumbnailMaxSec);
}

std::optional<RgbImage> grabThumbnailFrame(const std::string& path, double maxSize) {
  const auto video = openLocal(path);
  if (!video) return std::nullopt;
  AVFormatContext* format = video->format.get();
  const AVCodec* decoder = nullptr;
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (index < 0 || !decoder) return std::nullopt;
  Codec codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), format->streams[index]->codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0) {
    return std::nullopt;
  }
  // An unknown duration becomes NaN, which thumbnailFrameTime maps to the first frame.
  const double duration =
      format->duration == AV_NOPTS_VALUE ? NAN : static_cast<double>(format->duration) / AV_TIME_BASE;
  const Frame frame = decodeFrameAt(*format, index, *codec, thumbnailFrameTime(duration));
  if (!frame || frame->width <= 0 || frame->height <= 0) return std::nullopt;

  const int turns = quarterTurns(*format->streams[index]);
  const bool sideways = turns % 2 == 1;
  const double uprightW = sideways ? frame->height : frame->width;
  const double uprightH = sideways ? frame->width : frame->height;
  const bool boxed = maxSize > 0 && std::isfinite(maxSize);
  // The box is fitted to the upright size, and the scale is capped at 1. For example, a stored
  // 1920×1080 frame with one turn is 1080×1920 upright, and a box of 480 gives scale min(1, 0.444,
  // 0.25) = 0.25.
  const double scale = boxed ? std::min({1.0, maxSize / uprightW, maxSize / uprightH}) : 1.0;
  // The scale applies to the stored size before turning, so the example becomes 480×270 and then
  // 270×480; each side is kept at 1 pixel or more.
  const int width = std::max(1, static_cast<int>(std::lround(frame->width * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(frame->height * scale)));
  RgbImage image = scaled(*frame, width, height);
  if (image.pixels.empty()) return std::nullopt;
  // Turning after scaling moves fewer pixels.
  for (int t = 0; t < turns; ++t) image = turnedClockwise(image);
  return image;
}
