/*
 * Encodes float planar buffers to ALAC or AAC with libavcodec and muxes them into an MPEG-4 or
 * QuickTime container with libavformat. create() checks the settings and has State::open set up
 * the encoder, stream, sample FIFO and output file and write the header. write() feeds push(),
 * which encodes whole encoder frames as the FIFO fills; close() encodes the remainder, drains the
 * encoder, writes the trailer and closes the file once, caching the result. State owns every libav
 * object, so a writer that fails partway is torn down by its destructor.
 */
#include "audio/files/mp4_audio_writer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/files/ffmpeg_handles.h"
#include "audio/files/ffmpeg_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
}

namespace audio {
namespace {

// Pcm16 would map to AAC here, but create() refuses it before any lookup.
AVCodecID codecId(EncodedCodec codec) { return codec == EncodedCodec::Alac16 ? AV_CODEC_ID_ALAC : AV_CODEC_ID_AAC; }

const char* muxerName(Mp4Flavour flavour) {
  switch (flavour) {
    // libavformat's "ipod" muxer writes the M4A-branded Apple audio variant.
    case Mp4Flavour::AppleAudio: return "ipod";
    case Mp4Flavour::Mpeg4: return "mp4";
    case Mp4Flavour::QuickTime: return "mov";
  }
  return "mp4";
}

// Full scale is 32768, the platform's normalisation; beyond it samples clip.
int16_t toPcm16(float x) {
  // E.g. 0.5 gives 16384 and 1.0 gives 32768, which clips to 32767; NaN fails the first test and
  // gives -32768.
  const float scaled = std::nearbyint(x * 32768.0f);
  if (!(scaled > -32768.0f)) return -32768;
  return scaled >= 32767.0f ? int16_t{32767} : static_cast<int16_t>(scaled);
}

struct FifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

}  // namespace

struct Mp4AudioWriter::State {
  AudioFormat format;
  // A raw pointer because this context is freed with avformat_free_context, not
  // avformat_close_input; the destructor closes pb first.
  AVFormatContext* output = nullptr;  // its pb is opened by us and closed by us
  ffmpeg::Codec codec;
  std::unique_ptr<AVAudioFifo, FifoFree> fifo;
  ffmpeg::Frame frame{av_frame_alloc()};
  ffmpeg::Packet packet{av_packet_alloc()};
  // Counted in samples, matching the encoder's time base of 1/rate.
  int64_t nextPts = 0;

  ~State() {
    if (output == nullptr) return;
    if (output->pb) avio_closep(&output->pb);
    avformat_free_context(output);
  }

  bool open(const std::string& path, Mp4Flavour flavour, const EncodedFileSettings& settings) {
    format = settings.format;
    const bool lossless = settings.codec == EncodedCodec::Alac16;
    const AVCodec* encoder = avcodec_find_encoder(codecId(settings.codec));
    if (encoder == nullptr || !frame || !packet) return false;
    if (avformat_alloc_output_context2(&output, nullptr, muxerName(flavour), nullptr) < 0) return false;
    codec.reset(avcodec_alloc_context3(encoder));
    AVCodecContext* c = codec.get();
    if (c == nullptr) return false;
    // ALAC is fed 16-bit planar samples, AAC float planar.
    c->sample_fmt = lossless ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_FLTP;
    c->sample_rate = static_cast<int>(format.sampleRate);
    av_channel_layout_default(&c->ch_layout, static_cast<int>(format.channels));
    if (!lossless) c->bit_rate = settings.bitRate;
    c->time_base = AVRational{1, c->sample_rate};
    // MP4-family muxers want the codec configuration in the stream's extradata rather than in each
    // packet.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, encoder, nullptr) < 0) return false;
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, c) < 0) return false;
    stream->time_base = c->time_base;
    // The FIFO holds floats for either codec; frame_size is only its starting size and it grows as
    // writes need.
    fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, static_cast<int>(format.channels), c->frame_size));
    if (!fifo) return false;
    // "file:" keeps the path from being read as any other protocol.
    if (avio_open(&output->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE) < 0) return false;
    return avformat_write_header(output, nullptr) >= 0;
  }

  bool push(const PCMBuffer& buffer) {
    if (buffer.frameLength() == 0) return true;
    // Sized AV_NUM_DATA_POINTERS, which is why create() refuses more than 8 channels.
    void* planes[AV_NUM_DATA_POINTERS];
    for (uint32_t ch = 0; ch < format.channels; ++ch) planes[ch] = const_cast<float*>(buffer.channel(ch));
    const int frames = static_cast<int>(buffer.frameLength());
    if (av_audio_fifo_write(fifo.get(), planes, frames) != frames) return false;
    // E.g. with a frame size of 1024, pushing 3000 frames encodes two frames and leaves 952
    // waiting.
    while (av_audio_fifo_size(fifo.get()) >= codec->frame_size)
      if (!encodeFromFifo(codec->frame_size)) return false;
    return true;
  }

  bool finish() {
    const int rest = av_audio_fifo_size(fifo.get());
    if (rest > 0 && !encodeFromFifo(rest)) return false;
    // A null frame drains the encoder's delayed packets before the trailer is written.
    if (!encode(nullptr) || av_write_trailer(output) < 0) return false;
    return avio_closep(&output->pb) >= 0;
  }

  bool encodeFromFifo(int frames) {
    AVFrame* f = frame.get();
    av_frame_unref(f);
    const bool shortAllowed = codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
    // Encoders that cannot take a short last frame get a full one, the tail zero-padded; e.g. 952
    // left of 1024 pads 72 zero frames while nextPts advances by 952.
    f->nb_samples = shortAllowed ? frames : codec->frame_size;
    f->format = codec->sample_fmt;
    f->sample_rate = codec->sample_rate;
    if (av_channel_layout_copy(&f->ch_layout, &codec->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) return false;
    float* planes[AV_NUM_DATA_POINTERS] = {};
    std::vector<float> staging;
    if (codec->sample_fmt == AV_SAMPLE_FMT_FLTP) {
      for (int ch = 0; ch < f->ch_layout.nb_channels; ++ch) planes[ch] = reinterpret_cast<float*>(f->data[ch]);
    } else {
      // For S16P the FIFO's floats are read into staging first and converted into the frame's
      // int16 planes below.
      staging.resize(static_cast<size_t>(f->nb_samples) * format.channels);
      for (uint32_t ch = 0; ch < format.channels; ++ch) planes[ch] = staging.data() + ch * static_cast<size_t>(f->nb_samples);
    }
    // Zeroing first makes any part the FIFO read does not cover silent.
    for (int ch = 0; ch < f->ch_layout.nb_channels; ++ch) std::fill_n(planes[ch], f->nb_samples, 0.0f);
    if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(planes), frames) != frames) return false;
    if (codec->sample_fmt == AV_SAMPLE_FMT_S16P) {
      for (int ch = 0; ch < f->ch_layout.nb_channels; ++ch) {
        auto* dst = reinterpret_cast<int16_t*>(f->data[ch]);
        for (int i = 0; i < f->nb_samples; ++i) dst[i] = toPcm16(planes[ch][i]);
      }
    }
    f->pts = nextPts;
    nextPts += frames;
    return encode(f);
  }

  bool encode(const AVFrame* f) {
    if (avcodec_send_frame(codec.get(), f) < 0) return false;
    AVPacket* p = packet.get();
    for (;;) {
      const int got = avcodec_receive_packet(codec.get(), p);
      // EAGAIN means the encoder needs more input and EOF that draining has finished; both end
      // this call without error.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return false;
      // avformat_write_header may have changed the stream's time base, so packets are rescaled
      // from the encoder's.
      av_packet_rescale_ts(p, codec->time_base, output->streams[0]->time_base);
      p->stream_index = 0;
      if (av_interleaved_write_frame(output, p) < 0) return false;
    }
  }
};

std::unique_ptr<Mp4AudioWriter> Mp4AudioWriter::create(const std::string& path, Mp4Flavour flavour,
                                                       const EncodedFileSettings& settings) {
  routeFfmpegLog();
  // The 8-channel cap matches the fixed plane array in push().
  if (!settings.format.valid() || settings.format.channels > 8 || settings.codec == EncodedCodec::Pcm16) return nullptr;
  auto state = std::make_unique<State>();
  if (!state->open(path, flavour, settings)) return nullptr;
  return std::unique_ptr<Mp4AudioWriter>(new Mp4AudioWriter(std::move(state)));
}

bool Mp4AudioWriter::encodesAtRate(EncodedCodec codec, double sampleRate) {
  const AVCodec* encoder = avcodec_find_encoder(codecId(codec));
  if (encoder == nullptr) return false;
  // A null list means the encoder states no limit on rates.
  if (encoder->supported_samplerates == nullptr) return true;
  for (const int* rate = encoder->supported_samplerates; *rate != 0; ++rate)
    if (*rate == sampleRate) return true;
  return false;
}

Mp4AudioWriter::Mp4AudioWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

Mp4AudioWriter::~Mp4AudioWriter() = default;

bool Mp4AudioWriter::write(const PCMBuffer& buffer) {
  if (closed_ || buffer.format() != state_->format) return false;
  return state_->push(buffer);
}

bool Mp4AudioWriter::close() {
  if (!closed_) closed_ = state_->finish();
  // closed_ holds the first close result; write() refuses once any close has been attempted, even
  // a failed one.
  return *closed_;
}

}  // namespace audio
