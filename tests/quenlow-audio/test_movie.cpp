/*
 * Writes the movie a TestMovie describes using FFmpeg's libraries. writeTestMovie picks the
 * container from the path, opens an MPEG-4 encoder at 10 frames a second, may mark the video
 * stream turned, and may add a PCM sound stream. For each frame it paints moving bars, sends the
 * frame to the encoder and drains the finished packets. When sound is wanted, a tenth of a second
 * of 440 Hz stereo follows each frame's packets, interleaved with the video. A null frame then
 * flushes the encoder before the trailer is written and every context is freed.
 */
#include "tests/quenlow-audio/test_movie.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace zvtest {
namespace {

constexpr int kFramesPerSecond = 10;
constexpr int kSoundRate = 44100;
// 44100 / 10 = 4410 samples per channel accompany each video frame.
constexpr int kSoundPerFrame = kSoundRate / kFramesPerSecond;

void drain(AVCodecContext* c, AVFormatContext* oc, AVStream* st, AVPacket* pkt) {
  while (avcodec_receive_packet(c, pkt) == 0) {
    // Packets come out in the encoder's 1/10 time base, but the muxer may choose its own stream
    // time base when the header is written, so timestamps are rescaled to it.
    av_packet_rescale_ts(pkt, c->time_base, st->time_base);
    pkt->stream_index = st->index;
    av_interleaved_write_frame(oc, pkt);
  }
}

AVStream* addSound(AVFormatContext* oc) {
  AVStream* sound = avformat_new_stream(oc, nullptr);
  sound->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  sound->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  sound->codecpar->sample_rate = kSoundRate;
  av_channel_layout_default(&sound->codecpar->ch_layout, 2);
  sound->codecpar->bits_per_coded_sample = 16;
  // 2 channels × 2 bytes per 16-bit sample give 4 bytes per sample frame.
  sound->codecpar->block_align = 4;
  sound->time_base = {1, kSoundRate};
  return sound;
}

// The sound that goes with video frame `i`.
void writeSound(AVFormatContext* oc, AVStream* sound, int i) {
  // k / 2 is the frame index within the block, so both interleaved channels carry the same value,
  // and counting time from i * kSoundPerFrame keeps the sine's phase continuous across blocks.
  std::vector<int16_t> samples(kSoundPerFrame * 2);
  for (size_t k = 0; k < samples.size(); ++k)
    samples[k] = static_cast<int16_t>(
        8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i * kSoundPerFrame + k / 2) / kSoundRate));
  AVPacket* a = av_packet_alloc();
  av_new_packet(a, static_cast<int>(samples.size() * 2));
  std::memcpy(a->data, samples.data(), samples.size() * 2);
  // Timestamps count samples in the 1/44100 time base: frame 3's sound starts at 13230, that is
  // 0.3 s.
  a->pts = a->dts = i * kSoundPerFrame;
  a->duration = kSoundPerFrame;
  a->stream_index = sound->index;
  av_interleaved_write_frame(oc, a);
  av_packet_free(&a);
}

void paintBars(AVFrame* frame, int i) {
  // The encoder may still hold a reference to the previous buffer, so the frame is made writable
  // before it is painted over.
  av_frame_make_writable(frame);
  for (int y = 0; y < frame->height; ++y) {
    // Shifting the luma ramp by 8 per frame makes the bars move between frames.
    for (int x = 0; x < frame->width; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>((x + 8 * i) % 256);
  }
  for (int y = 0; y < frame->height / 2; ++y) {
    for (int x = 0; x < frame->width / 2; ++x) {
      // The 4:2:0 chroma planes are half size in both directions; U carries a vertical gradient
      // while V stays at the neutral 128.
      frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(y * 2);
      frame->data[2][y * frame->linesize[2] + x] = 128;
    }
  }
}

}  // namespace

std::string writeTestMovie(const std::string& path, const TestMovie& movie) {
  AVFormatContext* oc = nullptr;
  avformat_alloc_output_context2(&oc, nullptr, nullptr, path.c_str());
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVStream* video = avformat_new_stream(oc, nullptr);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = movie.width;
  c->height = movie.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = {1, kFramesPerSecond};
  c->framerate = {kFramesPerSecond, 1};
  c->gop_size = kFramesPerSecond;
  // Containers such as MP4 and MOV keep codec headers out of band, and this flag must be set
  // before avcodec_open2.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  avcodec_open2(c, codec, nullptr);
  // The parameters are copied after the encoder is opened so that they include its extradata.
  avcodec_parameters_from_context(video->codecpar, c);
  video->time_base = c->time_base;
  if (movie.turned) {
    auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    // The display matrix is 3×3 int32; FFmpeg's rotation angle runs counterclockwise, so -90 marks
    // a quarter turn clockwise.
    av_display_rotation_set(matrix, -90);
  }
  AVStream* sound = movie.sound ? addSound(oc) : nullptr;
  avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE);
  EXPECT_GE(avformat_write_header(oc, nullptr), 0);
  AVFrame* frame = av_frame_alloc();
  frame->format = c->pix_fmt;
  frame->width = c->width;
  frame->height = c->height;
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  // One second at 10 frames a second gives 10 frames.
  const int frames = static_cast<int>(movie.seconds * kFramesPerSecond);
  for (int i = 0; i < frames; ++i) {
    paintBars(frame, i);
    frame->pts = i;
    avcodec_send_frame(c, frame);
    drain(c, oc, video, pkt);
    if (sound) writeSound(oc, sound, i);
  }
  // A null frame puts the encoder into draining mode, so the drain that follows also collects
  // delayed packets.
  avcodec_send_frame(c, nullptr);
  drain(c, oc, video, pkt);
  av_write_trailer(oc);
  avio_closep(&oc->pb);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  avformat_free_context(oc);
  return path;
}

}  // namespace zvtest
