// Time to make one "videoThumbnail" of a 1080p H.264 video: open, seek,
// decode to the frame at a tenth of the way in, scale into the box, encode
// the JPEG and write it. The answer for a path already made is timed too.
// The video comes from the ffmpeg command.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "modules/quenlow-audio/transport/video_thumbnail.h"

namespace {

const std::string& video1080p() {
  static const std::string path = [] {
    const std::string out =
        (std::filesystem::temp_directory_path() / ("zv-bench-" + std::to_string(::getpid()) + "-1080p.mp4")).string();
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=12 -c:v libx264 "
                                "-preset veryfast -pix_fmt yuv420p '" + out + "'";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

void BM_Thumbnail1080p(benchmark::State& state) {
  const std::string& video = video1080p();
  if (video.empty()) {
    state.SkipWithError("the ffmpeg command could not make the 1080p video");
    return;
  }
  const double maxSize = static_cast<double>(state.range(0));
  const std::string target = videoThumbnailPath(video);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(target);
    state.ResumeTiming();
    benchmark::DoNotOptimize(videoThumbnail(video, maxSize));
  }
  state.SetLabel("frame at 1.2 s of 12 s, box " + std::to_string(state.range(0)));
}
BENCHMARK(BM_Thumbnail1080p)->Arg(320)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThumbnailAlreadyMade(benchmark::State& state) {
  const std::string& video = video1080p();
  if (video.empty() || !videoThumbnail(video, 320)) {
    state.SkipWithError("no thumbnail");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(videoThumbnail(video, 320));
}
BENCHMARK(BM_ThumbnailAlreadyMade)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
