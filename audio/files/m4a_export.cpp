#include "audio/files/m4a_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "audio/dsp/audio_converter.h"
#include "audio/files/audio_file_reader.h"
#include "audio/files/ffmpeg_log.h"
#include "audio/files/file_descriptor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
}

namespace audio {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr uint32_t kReadFrames = 8192;
constexpr double kFallbackRate = 48000;

int writeToFd(void* opaque, uint8_t* data, int size) {
  const int fd = static_cast<const FileDescriptor*>(opaque)->get();
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
    done += static_cast<int>(n);
  }
  return done;
}

int64_t seekFd(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<const FileDescriptor*>(opaque)->get();
  if (whence & AVSEEK_SIZE) return AVERROR(ENOSYS);
  const off_t landed = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return landed >= 0 ? static_cast<int64_t>(landed) : AVERROR(errno);
}

struct IoCloser {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct OutputCloser {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FifoCloser {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

bool rateSupported(const AVCodec* codec, int rate) {
  if (codec->supported_samplerates == nullptr) return true;
  for (const int* r = codec->supported_samplerates; *r != 0; ++r)
    if (*r == rate) return true;
  return false;
}

// The encoder, the muxer and the frames between them. Declared so that the
// muxer goes before the I/O context it writes through.
class M4aEncoder {
 public:
  bool open(FileDescriptor fd, AudioFormat format) {
    fd_ = std::move(fd);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) return false;
    format_ = format;
    if (!rateSupported(codec, static_cast<int>(format.sampleRate))) format_.sampleRate = kFallbackRate;
    if (!openMuxer() || !openCodec(codec)) return false;
    AVStream* stream = avformat_new_stream(output_.get(), nullptr);
    if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, codec_.get()) < 0) return false;
    stream->time_base = codec_->time_base;
    fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, static_cast<int>(format_.channels), codec_->frame_size));
    return fifo_ && frame_ && packet_ && avformat_write_header(output_.get(), nullptr) >= 0;
  }

  // The form in which frames are handed over.
  const AudioFormat& format() const { return format_; }

  bool write(const PCMBuffer& buffer) {
    if (buffer.frameLength() == 0) return true;
    void* planes[2] = {const_cast<float*>(buffer.channel(0)),
                       const_cast<float*>(buffer.channel(std::min<uint32_t>(1, buffer.format().channels - 1)))};
    const int frames = static_cast<int>(buffer.frameLength());
    if (av_audio_fifo_write(fifo_.get(), planes, frames) != frames) return false;
    while (av_audio_fifo_size(fifo_.get()) >= codec_->frame_size)
      if (!encodeFromFifo(codec_->frame_size)) return false;
    return true;
  }

  bool finish() {
    const int rest = av_audio_fifo_size(fifo_.get());
    if (rest > 0 && !encodeFromFifo(rest)) return false;
    if (!encode(nullptr)) return false;
    if (av_write_trailer(output_.get()) < 0) return false;
    avio_flush(io_.get());
    return io_->error == 0;
  }

 private:
  bool openMuxer() {
    // Written through our own descriptor: the path is never parsed as a URL.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) return false;
    AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, 1, &fd_, nullptr, writeToFd, seekFd);
    if (io == nullptr) {
      av_free(buffer);
      return false;
    }
    io_.reset(io);
    // The iPod flavour of the MPEG-4 muxer is what gives the "M4A " brand.
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, "ipod", nullptr) < 0) return false;
    output_.reset(output);
    output->pb = io;
    output->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
  }

  bool openCodec(const AVCodec* codec) {
    codec_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = codec_.get();
    if (c == nullptr) return false;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = static_cast<int>(format_.sampleRate);
    av_channel_layout_default(&c->ch_layout, static_cast<int>(format_.channels));
    c->bit_rate = kM4aBitRate;
    c->time_base = AVRational{1, c->sample_rate};
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return avcodec_open2(c, codec, nullptr) >= 0;
  }

  bool encodeFromFifo(int frames) {
    AVFrame* f = frame_.get();
    av_frame_unref(f);
    // The encoder takes a short frame only at the end, when it says so;
    // otherwise the last frame is padded with silence.
    const bool shortAllowed = codec_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
    f->nb_samples = shortAllowed ? frames : codec_->frame_size;
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = codec_->sample_rate;
    if (av_channel_layout_copy(&f->ch_layout, &codec_->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) return false;
    for (int c = 0; c < f->ch_layout.nb_channels; ++c)
      std::fill_n(reinterpret_cast<float*>(f->data[c]), f->nb_samples, 0.0f);
    if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(f->data), frames) != frames) return false;
    f->pts = nextPts_;
    nextPts_ += frames;
    return encode(f);
  }

  bool encode(const AVFrame* frame) {
    if (avcodec_send_frame(codec_.get(), frame) < 0) return false;
    AVPacket* p = packet_.get();
    for (;;) {
      const int got = avcodec_receive_packet(codec_.get(), p);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return false;
      av_packet_rescale_ts(p, codec_->time_base, output_->streams[0]->time_base);
      p->stream_index = 0;
      if (av_interleaved_write_frame(output_.get(), p) < 0) return false;
    }
  }

  FileDescriptor fd_;
  AudioFormat format_;
  std::unique_ptr<AVIOContext, IoCloser> io_;
  std::unique_ptr<AVFormatContext, OutputCloser> output_;
  std::unique_ptr<AVCodecContext, CodecCloser> codec_;
  std::unique_ptr<AVAudioFifo, FifoCloser> fifo_;
  std::unique_ptr<AVFrame, FrameFreer> frame_{av_frame_alloc()};
  std::unique_ptr<AVPacket, PacketFreer> packet_{av_packet_alloc()};
  int64_t nextPts_ = 0;
};

// Feeds every frame of `reader` to `encoder`, through `converter` when the
// encoder wants another rate or fewer channels.
bool pump(AudioFileReader& reader, AudioConverter* converter, M4aEncoder& encoder) {
  auto in = PCMBuffer::make(reader.processingFormat(), kReadFrames);
  std::shared_ptr<PCMBuffer> out;
  if (converter) out = PCMBuffer::make(encoder.format(), converter->maxOutputFrames(kReadFrames));
  if (!in || (converter && !out)) return false;
  for (;;) {
    const int64_t got = reader.read(*in, kReadFrames);
    if (got < 0) return false;
    if (got == 0) break;
    if (!converter) {
      if (!encoder.write(*in)) return false;
    } else if (!converter->process(*in, *out) || !encoder.write(*out)) {
      return false;
    }
  }
  while (converter) {
    if (!converter->flush(*out) || !encoder.write(*out)) return false;
    if (out->frameLength() < out->frameCapacity()) break;
  }
  return true;
}

}  // namespace

bool exportAppleM4A(const std::string& input, const std::string& output) {
  routeFfmpegLog();
  const auto reader = AudioFileReader::open(input);
  if (!reader) return false;
  FileDescriptor fd(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
  if (!fd.valid()) return false;
  const AudioFormat source = reader->processingFormat();
  M4aEncoder encoder;
  if (!encoder.open(std::move(fd), AudioFormat{source.sampleRate, std::min<uint32_t>(source.channels, 2)})) return false;
  std::unique_ptr<AudioConverter> converter;
  if (encoder.format() != source) {
    converter = AudioConverter::make(source, encoder.format());
    if (!converter) return false;
  }
  return pump(*reader, converter.get(), encoder) && encoder.finish();
}

}  // namespace audio
