// Thumbnails of a test-pattern video made here with FFmpeg's libraries:
// the frame time, the name, the size box, the track rotation and the
// failures that answer null.

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "modules/quenlow-audio/transport/video_frame_grabber.h"
#include "modules/quenlow-audio/transport/video_thumbnail.h"
#include "modules/quenlow-audio/zv_temp_dir.h"

namespace {

std::string fixturePath(const std::string& name) {
  return ::testing::TempDir() + "/zv-video-" + std::to_string(::getpid()) + "-" + name;
}

void drain(AVCodecContext* c, AVFormatContext* oc, AVStream* st, AVPacket* pkt) {
  while (avcodec_receive_packet(c, pkt) == 0) {
    av_packet_rescale_ts(pkt, c->time_base, st->time_base);
    pkt->stream_index = st->index;
    av_interleaved_write_frame(oc, pkt);
  }
}

// An MPEG-4 Part 2 video in an MP4 file: moving bars at 10 frames a second,
// optionally marked to be shown turned a quarter clockwise.
std::string writeTestVideo(const std::string& name, int width, int height, double seconds, bool turned) {
  const std::string path = fixturePath(name);
  AVFormatContext* oc = nullptr;
  avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str());
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVStream* st = avformat_new_stream(oc, nullptr);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = {1, 10};
  c->framerate = {10, 1};
  c->gop_size = 10;
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  avcodec_open2(c, codec, nullptr);
  avcodec_parameters_from_context(st->codecpar, c);
  st->time_base = c->time_base;
  if (turned) {
    auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    av_display_rotation_set(matrix, -90);
  }
  avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE);
  EXPECT_GE(avformat_write_header(oc, nullptr), 0);
  AVFrame* frame = av_frame_alloc();
  frame->format = c->pix_fmt;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  const int frames = static_cast<int>(seconds * 10);
  for (int i = 0; i < frames; ++i) {
    av_frame_make_writable(frame);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>((x + 8 * i) % 256);
    }
    for (int y = 0; y < height / 2; ++y) {
      for (int x = 0; x < width / 2; ++x) {
        frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(y * 2);
        frame->data[2][y * frame->linesize[2] + x] = 128;
      }
    }
    frame->pts = i;
    avcodec_send_frame(c, frame);
    drain(c, oc, st, pkt);
  }
  avcodec_send_frame(c, nullptr);
  drain(c, oc, st, pkt);
  av_write_trailer(oc);
  avio_closep(&oc->pb);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  avformat_free_context(oc);
  return path;
}

struct JpegSize {
  int width = 0, height = 0;
  bool operator==(const JpegSize&) const = default;
};

JpegSize jpegSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  tjhandle h = tjInitDecompress();
  JpegSize size;
  int sub = 0, colour = 0;
  if (tjDecompressHeader3(h, bytes.data(), bytes.size(), &size.width, &size.height, &sub, &colour) != 0) size = {};
  tjDestroy(h);
  return size;
}

TEST(VideoThumbnail, FrameTime) {
  const struct {
    double duration, at;
  } rows[] = {{1, 0}, {2, 0}, {30, 3}, {600, 5}, {NAN, 0}, {INFINITY, 0}};
  for (const auto& r : rows) EXPECT_EQ(thumbnailFrameTime(r.duration), r.at) << r.duration;
}

TEST(VideoThumbnail, FitsTheBoxUprightAndIsReused) {
  const std::string flat = writeTestVideo("flat.mp4", 320, 180, 3, false);
  const std::string turned = writeTestVideo("turned.mp4", 320, 180, 3, true);
  struct Row {
    std::string path;
    double maxSize;
    JpegSize size;
  } rows[] = {
      {flat, 100, {100, 56}},
      {turned, 100, {56, 100}},
      {"file://" + turned, 0, {180, 320}},  // a file URL; 0 keeps the size
      {"file://localhost" + flat, 1000, {320, 180}},  // never scaled up
  };
  for (const auto& r : rows) {
    const auto answer = videoThumbnail(r.path, r.maxSize);
    ASSERT_TRUE(answer) << r.path;
    EXPECT_EQ(*answer, videoThumbnailPath(r.path));
    EXPECT_EQ(std::filesystem::path(*answer).parent_path(), zvTempDir());
    EXPECT_EQ(std::filesystem::path(*answer).filename().string().rfind("zv-vthumb-", 0), 0u);
    EXPECT_EQ(jpegSize(*answer), r.size) << r.path;
  }
  // The same path text later in the run is answered from the file, even
  // after the video has gone.
  std::filesystem::remove(flat);
  EXPECT_EQ(videoThumbnail(flat, 100), videoThumbnailPath(flat));
  for (const auto& r : rows) std::filesystem::remove(videoThumbnailPath(r.path));
  const auto mode = std::filesystem::status(zvTempDir()).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST(VideoThumbnail, AnswersNullWhenNoFrameCanBeTaken) {
  const std::string text = fixturePath("not-a-video.mp4");
  std::ofstream(text) << "plain text";
  const std::string playlist = fixturePath("list.m3u8");
  std::ofstream(playlist) << "#EXTM3U\n#EXTINF:1,\n" << fixturePath("flat.mp4") << "\n";
  for (const std::string& path : {std::string("/nonexistent/video.mp4"), text, playlist, std::string("file://%zz")}) {
    EXPECT_FALSE(videoThumbnail(path, 100)) << path;
    EXPECT_FALSE(std::filesystem::exists(videoThumbnailPath(path))) << path;
  }
}

}  // namespace
