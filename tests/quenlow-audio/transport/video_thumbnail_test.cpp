// Thumbnails of a test-pattern video made here with FFmpeg's libraries:
// the frame time, the name, the size box, the track rotation and the
// failures that answer null.

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "modules/quenlow-audio/transport/video_frame_grabber.h"
#include "modules/quenlow-audio/transport/video_thumbnail.h"
#include "modules/quenlow-audio/zv_temp_dir.h"
#include "tests/quenlow-audio/test_movie.h"

namespace {

// The process id in the name keeps separate test processes from writing over each other's fixture
// movies.
std::string fixturePath(const std::string& name) {
  return ::testing::TempDir() + "/zv-video-" + std::to_string(::getpid()) + "-" + name;
}

struct JpegSize {
  int width = 0, height = 0;
  bool operator==(const JpegSize&) const = default;
};

// Only the JPEG header is decoded. A missing or non-JPEG file gives 0 × 0, so the size comparison
// fails rather than the test crashing.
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

// The frame time grows with duration but stops at 5 s for long videos. Short videos and non-finite
// durations use the first frame.
TEST(VideoThumbnail, FrameTime) {
  const struct {
    double duration, at;
  } rows[] = {{1, 0}, {2, 0}, {30, 3}, {600, 5}, {NAN, 0}, {INFINITY, 0}};
  for (const auto& r : rows) EXPECT_EQ(thumbnailFrameTime(r.duration), r.at) << r.duration;
}

TEST(VideoThumbnail, FitsTheBoxUprightAndIsReused) {
  // In a box of 100, 320 × 180 scales to 100 × 56.25, which is stored as 100 × 56. The turned
  // movie comes out upright as 56 × 100.
  const std::string flat = zvtest::writeTestMovie(fixturePath("flat.mp4"), {.width = 320, .height = 180, .seconds = 3});
  const std::string turned = zvtest::writeTestMovie(fixturePath("turned.mp4"), {.width = 320, .height = 180, .seconds = 3, .turned = true});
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
    // The answer is always the path videoThumbnailPath predicts: a file in zvTempDir whose name
    // starts with zv-vthumb-.
    EXPECT_EQ(*answer, videoThumbnailPath(r.path));
    EXPECT_EQ(std::filesystem::path(*answer).parent_path(), zvTempDir());
    EXPECT_EQ(std::filesystem::path(*answer).filename().string().rfind("zv-vthumb-", 0), 0u);
    EXPECT_EQ(jpegSize(*answer), r.size) << r.path;
  }
  // The same path text later in the run is answered from the file, even
  // after the video has gone.
  std::filesystem::remove(flat);
  // Once the video is removed, only the thumbnail cached from the earlier call can give this
  // answer.
  EXPECT_EQ(videoThumbnail(flat, 100), videoThumbnailPath(flat));
  for (const auto& r : rows) std::filesystem::remove(videoThumbnailPath(r.path));
  // The thumbnail directory must be readable and writable by its owner only.
  const auto mode = std::filesystem::status(zvTempDir()).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST(VideoThumbnail, AnswersNullWhenNoFrameCanBeTaken) {
  const std::string text = fixturePath("not-a-video.mp4");
  std::ofstream(text) << "plain text";
  const std::string playlist = fixturePath("list.m3u8");
  std::ofstream(playlist) << "#EXTM3U\n#EXTINF:1,\n" << fixturePath("flat.mp4") << "\n";
  // A missing file, plain text, a playlist and a file URL with a bad percent escape must each give
  // no answer and leave no thumbnail file behind.
  for (const std::string& path : {std::string("/nonexistent/video.mp4"), text, playlist, std::string("file://%zz")}) {
    EXPECT_FALSE(videoThumbnail(path, 100)) << path;
    EXPECT_FALSE(std::filesystem::exists(videoThumbnailPath(path))) << path;
  }
}

}  // namespace
