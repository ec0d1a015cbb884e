/*
 * Writes the fixture audio files. TempDir makes a unique scratch folder and removes it later, and
 * chirp builds a planar signal quantised to 16-bit steps. Three writers encode a Planar signal
 * with libsndfile, LAME or FFmpeg, each returning false on any failure. A Planar is indexed
 * channel first, and every writer takes the frame count from channel 0, so a signal must hold at
 * least one channel and all its channels must have equal length. The FFmpeg path uses
 * EncodingMuxer, which owns the FFmpeg objects, and fillFrame, which copies one encoder frame of
 * samples at a time.
 */
#include "tests/audio/files/test_files_fixtures.h"

#include <lame/lame.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "audio/files/ffmpeg_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace audio::testing {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the created path on success;
  // on failure path_ stays empty.
  std::string pattern = (std::filesystem::temp_directory_path() / "arbelune-files-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing, and an empty path_ means no folder
  // was made.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

Planar chirp(uint32_t channels, uint32_t frames, double rate) {
  Planar out(channels, std::vector<float>(frames));
  // The instantaneous frequency rises linearly from 200 Hz at t = 0 to 4000 Hz at t = seconds; the
  // phase is its integral, start·t + (end − start)·t²/(2·seconds).
  const double start = 200, end = 4000, seconds = frames / rate;
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < frames; ++i) {
      const double t = (i + c * 1000.0) / rate;
      const double phase = 2 * M_PI * (start * t + (end - start) * t * t / (2 * seconds));
      // Rounding to a multiple of 1/32768 makes each sample an exact 16-bit value: 0.5·sin = 0.15
      // gives lround(4915.2) = 4915, stored as 4915/32768.
      out[c][i] = static_cast<float>(std::lround(0.5 * std::sin(phase) * 32768) / 32768.0);
    }
  return out;
}

bool writeWithSndfile(const std::string& path, int sndfileFormat, double rate, const Planar& signal) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(signal.size());
  info.format = sndfileFormat;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  // libsndfile scales floats by 32767 on the way to 16 bits but by 1/32768
  // on the way back; writing the integers keeps 16-bit files exact.
  const bool asShorts = (sndfileFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
  // Both arrays are interleaved frame by frame (index i·channels + c), and asShorts decides which
  // one is written.
  const size_t frames = signal[0].size(), channels = signal.size();
  std::vector<float> floats(frames * channels);
  std::vector<short> shorts(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < channels; ++c) {
      floats[i * channels + c] = signal[c][i];
      // Half-scale samples times 32768 stay within ±16384, well inside the range of short.
      shorts[i * channels + c] = static_cast<short>(std::lround(signal[c][i] * 32768));
    }
  const auto count = static_cast<sf_count_t>(frames);
  const bool written = (asShorts ? sf_writef_short(file, shorts.data(), count) : sf_writef_float(file, floats.data(), count)) == count;
  // sf_close is evaluated first, so the file is closed even when the write came up short.
  return sf_close(file) == 0 && written;
}

bool writeMp3(const std::string& path, int rate, const Planar& signal) {
  // lame_close runs when this pointer leaves scope, on every return below.
  std::unique_ptr<lame_global_flags, decltype(&lame_close)> lame(lame_init(), lame_close);
  if (!lame) return false;
  lame_set_in_samplerate(lame.get(), rate);
  lame_set_out_samplerate(lame.get(), rate);
  lame_set_num_channels(lame.get(), static_cast<int>(signal.size()));
  lame_set_mode(lame.get(), signal.size() == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(lame.get(), 192);
  lame_set_quality(lame.get(), 2);
  lame_set_bWriteVbrTag(lame.get(), 1);
  if (lame_init_params(lame.get()) < 0) return false;

  const int frames = static_cast<int>(signal[0].size());
  // frames·5/4 + 7200 bytes holds the whole encode and its flushed tail in one buffer: 44100
  // frames give 55125 + 7200 = 62325 bytes.
  std::vector<unsigned char> bytes(static_cast<size_t>(frames * 5 / 4 + 7200));
  // A mono signal passes its single channel for both sides.
  const float* right = signal.size() > 1 ? signal[1].data() : signal[0].data();
  int size = lame_encode_buffer_ieee_float(lame.get(), signal[0].data(), right, frames, bytes.data(),
                                           static_cast<int>(bytes.size()));
  if (size < 0) return false;
  // The flushed frames are appended after the data already in bytes, in the room that is left.
  const int tail = lame_encode_flush(lame.get(), bytes.data() + size, static_cast<int>(bytes.size()) - size);
  if (tail < 0) return false;
  size += tail;

  FILE* file = std::fopen(path.c_str(), "w+b");  // readable: the tag is written over the first frame
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
  // The tag is written only after all data is in the file, once LAME has seen every frame.
  lame_mp3_tags_fid(lame.get(), file);
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

namespace {

// Owns the FFmpeg objects for one encode. The destructor frees them and closes the output file
// only when a format context exists. frame and packet are allocated at construction and are
// checked for null before use.
struct EncodingMuxer {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  ~EncodingMuxer() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) avio_closep(&format->pb);
    avformat_free_context(format);
  }

  // Sends input (nullptr flushes the encoder) and writes every packet it yields. EAGAIN means the
  // encoder wants more input and EOF means the flush is complete; both count as success.
  bool drain(const AVFrame* input) {
    if (avcodec_send_frame(codec, input) < 0) return false;
    for (;;) {
      const int got = avcodec_receive_packet(codec, packet);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return false;
      // Packets carry timestamps in the codec's 1/rate units, while the stream's time base may
      // have been changed when the header was written, so they are rescaled.
      av_packet_rescale_ts(packet, codec->time_base, format->streams[0]->time_base);
      packet->stream_index = 0;
      if (av_interleaved_write_frame(format, packet) < 0) return false;
    }
  }
};

bool fillFrame(AVFrame* frame, const Planar& signal, size_t at, int frames) {
  // nb_samples is set on each call, so the final, shorter frame encodes only the samples that
  // remain.
  frame->nb_samples = frames;
  // The encoder may still reference the previous frame's data; this gives a buffer that is safe to
  // overwrite.
  if (av_frame_make_writable(frame) < 0) return false;
  for (size_t c = 0; c < signal.size(); ++c)
    for (int i = 0; i < frames; ++i) {
      const float x = signal[c][at + static_cast<size_t>(i)];
      // Only the two planar formats chosen in writeWithFfmpeg are handled; any other format
      // returns false.
      if (frame->format == AV_SAMPLE_FMT_FLTP)
        reinterpret_cast<float*>(frame->data[c])[i] = x;
      else if (frame->format == AV_SAMPLE_FMT_S16P)
        reinterpret_cast<int16_t*>(frame->data[c])[i] = static_cast<int16_t>(std::lround(x * 32768));
      else
        return false;
    }
  return true;
}

}  // namespace

bool hasFfmpegEncoder(const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; }

bool writeWithFfmpeg(const std::string& path, const std::string& muxer, const std::string& encoder, int rate,
                     const Planar& signal) {
  // Sends FFmpeg's own messages to the system log before any encoder call can produce them.
  audio::routeFfmpegLog();
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
  if (codec == nullptr) return false;
  EncodingMuxer m;
  // The muxer name picks the container; the file itself is opened later by avio_open.
  if (!m.frame || !m.packet || avformat_alloc_output_context2(&m.format, nullptr, muxer.c_str(), path.c_str()) < 0) return false;
  AVStream* stream = avformat_new_stream(m.format, nullptr);
  m.codec = avcodec_alloc_context3(codec);
  if (stream == nullptr || m.codec == nullptr) return false;
  m.codec->sample_rate = rate;
  // The aac encoder gets planar float and any other encoder planar 16-bit, the two formats
  // fillFrame can write.
  m.codec->sample_fmt = encoder == "aac" ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16P;
  av_channel_layout_default(&m.codec->ch_layout, static_cast<int>(signal.size()));
  m.codec->bit_rate = 192000;
  // Timestamps count samples: at rate 44100 a pts of 1024 is 1024/44100 s.
  m.codec->time_base = AVRational{1, rate};
  // Containers that keep codec setup in a global header need the encoder to emit it separately.
  if (m.format->oformat->flags & AVFMT_GLOBALHEADER) m.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Noise substitution makes the decoder draw fresh noise on every decode
  // (two decodes from the start differ), which would hide seek faults.
  AVDictionary* options = nullptr;
  if (encoder == "aac") av_dict_set(&options, "aac_pns", "0", 0);
  const int opened = avcodec_open2(m.codec, codec, &options);
  av_dict_free(&options);
  if (opened < 0 || avcodec_parameters_from_context(stream->codecpar, m.codec) < 0) return false;
  // Set before the header is written; the muxer may still adjust it, which drain's rescaling
  // covers.
  stream->time_base = m.codec->time_base;
  if (avio_open(&m.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(m.format, nullptr) < 0)
    return false;

  m.frame->format = m.codec->sample_fmt;
  m.frame->sample_rate = rate;
  if (av_channel_layout_copy(&m.frame->ch_layout, &m.codec->ch_layout) < 0) return false;
  // nb_samples must be set before av_frame_get_buffer so that a full encoder frame is allocated
  // per channel.
  m.frame->nb_samples = m.codec->frame_size;
  if (av_frame_get_buffer(m.frame, 0) < 0) return false;
  const size_t total = signal[0].size();
  for (size_t at = 0; at < total; at += static_cast<size_t>(m.codec->frame_size)) {
    const int frames = static_cast<int>(std::min<size_t>(static_cast<size_t>(m.codec->frame_size), total - at));
    if (!fillFrame(m.frame, signal, at, frames)) return false;
    // pts is the index of the frame's first sample, matching the 1/rate time base.
    m.frame->pts = static_cast<int64_t>(at);
    if (!m.drain(m.frame)) return false;
  }
  // drain(nullptr) writes the encoder's buffered packets before the trailer finishes the
  // container.
  return m.drain(nullptr) && av_write_trailer(m.format) == 0;
}

}  // namespace audio::testing
