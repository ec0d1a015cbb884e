/*
 * Wraps libavformat and libavcodec to decode one audio stream read through a descriptor into float
 * planar blocks whose start is counted in frames from a timeline origin. open() builds the demuxer
 * (openInput), then the decoder (openCodec), then decodes one block to fix origin_ and parks it in
 * firstBlock_ for the first next(). next() alternates receive() and feedPacket() until a block,
 * the end or an error comes out, and convert() runs each frame through a libswresample context
 * that is rebuilt only when the frame's sample type or layout changes. seekBefore() and rewind()
 * move the demuxer, flush the decoder and drop the parked block and the expected-start chain, so
 * the next block is placed by its own timestamp.
 */
#include "audio/files/ffmpeg_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio/files/descriptor_io.h"
#include "audio/files/ffmpeg_handles.h"
#include "audio/files/ffmpeg_log.h"

namespace audio {
namespace {

// convert() indexes a fixed array of this size by channel up to format_.channels, so it relies on
// openCodec's format_.valid() check keeping the count within it.
constexpr size_t kMaxChannels = 64;  // AudioFormat's limit

// swr_free takes the address of a pointer and nulls it, so the deleter hands over the address of
// its local copy.
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

}  // namespace

// Declared so that the demuxer goes before the I/O context it reads from.
struct FfmpegDecoder::Resources {
  DescriptorIo io;
  ffmpeg::Input format;
  ffmpeg::Codec codec;
  ffmpeg::Packet packet{av_packet_alloc()};
  ffmpeg::Frame frame{av_frame_alloc()};
  std::unique_ptr<SwrContext, SwrFreer> swr;
  // swrFormat and swrLayout record what the current swr context was built for; prepareConverter()
  // compares each frame against them.
  int swrFormat = AV_SAMPLE_FMT_NONE;
  AVChannelLayout swrLayout{};
  // Copied from the stream in openCodec; used both to turn frame timestamps into frames and to
  // turn frames back into seek timestamps.
  AVRational timeBase{0, 1};

  // After av_channel_layout_copy the layout may own allocated memory, which only
  // av_channel_layout_uninit releases.
  ~Resources() { av_channel_layout_uninit(&swrLayout); }
};

// Resources allocates the packet and frame here; either may come back null, which open() checks
// before any other step.
FfmpegDecoder::FfmpegDecoder(FileDescriptor fd) : fd_(std::move(fd)), res_(std::make_unique<Resources>()) {}

FfmpegDecoder::~FfmpegDecoder() = default;

std::unique_ptr<FfmpegDecoder> FfmpegDecoder::open(FileDescriptor fd, const std::string& path) {
  routeFfmpegLog();
  // Rewinds the descriptor so probing starts at the first byte; a descriptor that cannot be
  // repositioned to 0 is refused here.
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return nullptr;
  std::unique_ptr<FfmpegDecoder> decoder(new FfmpegDecoder(std::move(fd)));
  if (!decoder->res_->packet || !decoder->res_->frame) return nullptr;
  if (!decoder->openInput(path) || !decoder->openCodec()) return nullptr;

  // Decoding the first block proves the stream is usable and fixes the
  // timeline's origin at the first frame the decoder really outputs.
  DecodedBlock first;
  // expectedStart_ is still empty at this point, so open() fails unless the first decoded frame
  // carries a timestamp.
  if (decoder->next(first) != Step::Block) return nullptr;
  // Before this, origin_ is 0 and first.start is the stream time in frames; e.g. a first frame at
  // 2112 with 1024 frames gives origin 2112, a block at 0, and 1024 as the start expected next.
  decoder->origin_ = first.start;
  first.start = 0;
  decoder->expectedStart_ = first.frames;
  decoder->firstBlock_ = std::move(first);
  return decoder;
}

bool FfmpegDecoder::openInput(const std::string& path) {
  // res_->io keeps the AVIO context alive for as long as the demuxer reads through it.
  res_->io = makeDescriptorIo(fd_);
  AVIOContext* io = res_->io.get();
  if (io == nullptr) return false;

  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return false;
  readOnlyThrough(*format, *io);
  // Should a demuxer still reach for another resource, it is never a network one.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // avformat_open_input consumes the options it recognises and leaves the rest in the dictionary,
  // which is freed either way.
  const int opened = avformat_open_input(&format, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return false;  // lavf freed the context
  // The context is owned only after a successful open, so Input's closer never runs on one lavf
  // already freed.
  res_->format.reset(format);
  // Reads ahead to fill in codec parameters that the header alone may not give; failure rejects
  // the file.
  return avformat_find_stream_info(format, nullptr) >= 0;
}

bool FfmpegDecoder::openCodec() {
  AVFormatContext* format = res_->format.get();
  const AVCodec* codec = nullptr;
  // Picks the audio stream libavformat ranks best and the decoder for it in one call.
  stream_ = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream_ < 0 || codec == nullptr) return false;
  // Other streams are discarded so the demuxer skips them; feedPacket() still filters by
  // stream_index.
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != stream_) format->streams[i]->discard = AVDISCARD_ALL;

  const AVStream* stream = format->streams[stream_];
  res_->timeBase = stream->time_base;
  res_->codec.reset(avcodec_alloc_context3(codec));
  AVCodecContext* context = res_->codec.get();
  if (context == nullptr || avcodec_parameters_to_context(context, stream->codecpar) < 0) return false;
  // Lets libavcodec move timestamps past the priming frames it drops.
  context->pkt_timebase = stream->time_base;
  if (avcodec_open2(context, codec, nullptr) < 0) return false;

  format_ = {static_cast<double>(context->sample_rate), static_cast<uint32_t>(context->ch_layout.nb_channels)};
  if (!format_.valid()) return false;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(context->codec_id);
  const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS);
  // Raw sample bits are preferred, coded bits otherwise; the width is reported only for lossless
  // codecs, 0 for the rest.
  const int bits = stream->codecpar->bits_per_raw_sample > 0 ? stream->codecpar->bits_per_raw_sample
                                                             : stream->codecpar->bits_per_coded_sample;
  info_ = {format->iformat->name, avcodec_get_name(context->codec_id), lossless ? static_cast<uint32_t>(bits) : 0};
  return true;
}

std::optional<int64_t> FfmpegDecoder::statedLength() const {
  const AVFormatContext* format = res_->format.get();
  const AVStream* stream = format->streams[stream_];
  // libavformat's MPEG-4/QuickTime demuxer is named by a comma-separated list starting with
  // "mov,".
  const bool mpeg4Family = std::strncmp(format->iformat->name, "mov,", 4) == 0;
  if (!mpeg4Family || stream->duration <= 0) return std::nullopt;
  // E.g. a duration of 600 in time base 1/600 at 48000 Hz gives 48000 frames.
  return av_rescale_q(stream->duration, stream->time_base, AVRational{1, static_cast<int>(format_.sampleRate)});
}

FfmpegDecoder::Step FfmpegDecoder::next(DecodedBlock& block) {
  if (firstBlock_) {
    // The swap hands the parked buffers to the caller and the caller's old ones to the optional,
    // which is then emptied.
    std::swap(block, *firstBlock_);
    firstBlock_.reset();
    return Step::Block;
  }
  for (;;) {
    switch (receive(block)) {
      case Received::Block: return Step::Block;
      case Received::End: return Step::End;
      case Received::Error: return Step::Error;
      case Received::NeedInput:
        if (!feedPacket()) return Step::Error;
        break;
    }
  }
}

FfmpegDecoder::Received FfmpegDecoder::receive(DecodedBlock& block) {
  AVFrame* frame = res_->frame.get();
  for (;;) {
    const int got = avcodec_receive_frame(res_->codec.get(), frame);
    if (got == AVERROR(EAGAIN)) return Received::NeedInput;
    if (got == AVERROR_EOF) return Received::End;
    if (got < 0) return Received::Error;
    // Frames carrying no samples are released and skipped rather than returned as empty blocks.
    if (frame->nb_samples <= 0) {
      av_frame_unref(frame);
      continue;
    }
    const bool converted = convert(block);
    av_frame_unref(frame);
    return converted ? Received::Block : Received::Error;
  }
}

// Sends the next packet of our stream, or starts draining at the end.
bool FfmpegDecoder::feedPacket() {
  AVPacket* packet = res_->packet.get();
  for (;;) {
    const int read = av_read_frame(res_->format.get(), packet);
    // At the demuxer's end, a null packet puts the decoder into draining: it yields what it holds,
    // then AVERROR_EOF.
    if (read == AVERROR_EOF) {
      draining_ = true;
      return avcodec_send_packet(res_->codec.get(), nullptr) >= 0;
    }
    if (read < 0) return false;
    const bool ours = packet->stream_index == stream_;
    // sawPacket_ is never reset, so firstPacketTime_ stays the first packet of the stream read
    // after open(), not after a seek.
    if (ours && !sawPacket_) {
      sawPacket_ = true;
      firstPacketTime_ = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    }
    // Packets of other streams are released and the loop reads on until one of ours is sent.
    const int sent = ours ? avcodec_send_packet(res_->codec.get(), packet) : 0;
    av_packet_unref(packet);
    if (ours) return sent >= 0;
  }
}

bool FfmpegDecoder::prepareConverter() {
  AVFrame* frame = res_->frame.get();  // libswresample takes layouts by non-const pointer
  if (frame->ch_layout.nb_channels != static_cast<int>(format_.channels) ||
      frame->sample_rate != static_cast<int>(format_.sampleRate))
    return false;  // mid-stream format changes are not followed
  // The context is reused while the frame's sample type and layout match what it was built for.
  if (res_->swr && frame->format == res_->swrFormat && av_channel_layout_compare(&frame->ch_layout, &res_->swrLayout) == 0)
    return true;
  // Same layout and rate on both sides: libswresample only changes the
  // sample type (integers scaled by 1/2^(bits-1)) and de-interleaves.
  SwrContext* swr = nullptr;
  const auto sampleFormat = static_cast<AVSampleFormat>(frame->format);
  if (swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate, &frame->ch_layout,
                          sampleFormat, frame->sample_rate, 0, nullptr) < 0)
    return false;
  // Owned before swr_init so that an init failure frees it through the reset below.
  res_->swr.reset(swr);
  if (swr_init(swr) < 0) {
    res_->swr.reset();
    return false;
  }
  res_->swrFormat = frame->format;
  // The old layout is released before the copy overwrites it.
  av_channel_layout_uninit(&res_->swrLayout);
  return av_channel_layout_copy(&res_->swrLayout, &frame->ch_layout) >= 0;
}

bool FfmpegDecoder::convert(DecodedBlock& block) {
  const AVFrame* frame = res_->frame.get();
  if (!prepareConverter()) return false;
  const int frames = frame->nb_samples;
  block.channels.resize(format_.channels);
  std::array<uint8_t*, kMaxChannels> planes{};
  for (uint32_t c = 0; c < format_.channels; ++c) {
    block.channels[c].resize(static_cast<size_t>(frames));
    planes[c] = reinterpret_cast<uint8_t*>(block.channels[c].data());
  }
  // With no rate change, output equals input frame for frame; any other count is treated as an
  // error.
  if (swr_convert(res_->swr.get(), planes.data(), frames, const_cast<const uint8_t**>(frame->extended_data), frames) != frames)
    return false;

  const int64_t pts = frame->pts;
  if (pts != AV_NOPTS_VALUE) {
    // E.g. time base 1/44100, pts 46212 at 44100 Hz and origin 2112 give start 44100.
    block.start = av_rescale_q(pts, res_->timeBase, AVRational{1, static_cast<int>(format_.sampleRate)}) - origin_;
  } else if (expectedStart_) {
    block.start = *expectedStart_;
  } else {
    return false;  // after a seek only a timestamp can place the block
  }
  block.frames = static_cast<uint32_t>(frames);
  // Chains blocks without timestamps onto the end of the last placed block.
  expectedStart_ = block.start + frames;
  return true;
}

bool FfmpegDecoder::seekBefore(int64_t frame) {
  // Some demuxers refuse a time before their first packet.
  const int64_t time = av_rescale_q(frame + origin_, AVRational{1, static_cast<int>(format_.sampleRate)}, res_->timeBase);
  return seekTo(std::max(time, firstPacketTime_));
}

bool FfmpegDecoder::rewind() { return seekTo(firstPacketTime_); }

bool FfmpegDecoder::seekTo(int64_t timestamp) {
  // AVSEEK_FLAG_BACKWARD lands on a seek point at or before the timestamp.
  if (av_seek_frame(res_->format.get(), stream_, timestamp, AVSEEK_FLAG_BACKWARD) < 0) return false;
  // Clears the decoder's internal state so no frames from before the seek leak out.
  avcodec_flush_buffers(res_->codec.get());
  firstBlock_.reset();
  expectedStart_.reset();
  draining_ = false;
  return true;
}

}  // namespace audio
