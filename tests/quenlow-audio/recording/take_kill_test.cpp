// A take outlives the process that records it: a recorder killed without
// warning leaves a file that opens and holds what it had written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <thread>

#include "tests/audio/devices/test_backend_support.h"

// Declared here because posix_spawn below is handed this array, so the child starts with this
// process's environment variables.
extern char** environ;

namespace {

// One second of a 220 Hz sine at amplitude 0.5, mono 32-bit float at 48 kHz; the child hears it as
// its input, and the test later looks for that 0.5 peak in each take.
std::string writeTone(const std::string& path) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<float> data(48000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 220 * i / 48000.0));
  sf_writef_float(f, data.data(), 48000);
  sf_close(f);
  return path;
}

// One recorder killed `afterSec` seconds into its take.
struct KilledTake {
  bool recorded = false;
  double elapsedSec = 0;  // from the take's start to the kill
  // True only when the take opened and the child ended by a signal, so a child that exited some
  // other way counts as a failure too.
  bool opened = false;
  SF_INFO info{};
  std::vector<float> samples;
};

// Reads a byte at a time up to a newline, end of stream or 64 characters, so a child that dies
// before writing yields an empty line.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 64 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

KilledTake recordAndKill(const std::string& input, const std::string& take, double afterSec) {
  KilledTake result;
  int out[2];
  if (pipe(out) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = TAKE_CHILD_PATH;
  char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(take.c_str()), const_cast<char*>(input.c_str()),
                  nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so the read below sees end of stream once the child is gone,
  // rather than blocking.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return result;
  }
  const std::string line = readLine(out[0]);
  close(out[0]);
  // A prefix test: "refused" or an empty line leaves recorded false, startedAt at the clock's
  // zero, and the sleep below returning at once.
  result.recorded = line.rfind("recording ", 0) == 0;
  // substr(10) skips "recording "; the count is the child's steady_clock reading, taken here as
  // comparable with this process's clock.
  const auto startedAt = std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(result.recorded ? std::stoll(line.substr(10)) : 0));
  // The paced device runs in real time.
  std::this_thread::sleep_until(startedAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(afterSec)));
  const auto killedAt = std::chrono::steady_clock::now();
  kill(pid, SIGKILL);
  int status = 0;
  // Reaping the child before opening the take means no process still writes it, and status tells
  // whether SIGKILL ended it.
  waitpid(pid, &status, 0);
  result.elapsedSec = std::chrono::duration<double>(killedAt - startedAt).count();

  SNDFILE* f = sf_open(take.c_str(), SFM_READ, &result.info);
  result.opened = f != nullptr && WIFSIGNALED(status);
  if (f) {
    // Sized from the header first, then cut to the frames actually read, so a header claiming more
    // than the file holds shows up as a size mismatch.
    result.samples.resize(static_cast<size_t>(result.info.frames));
    result.samples.resize(static_cast<size_t>(sf_readf_float(f, result.samples.data(), result.info.frames)));
    sf_close(f);
  }
  return result;
}

// Killed at 10 moments drawn at random from the take's first 2.5 s: every
// time the file opens, in its own format, and holds the tone up to at most
// the last 100 ms before the kill.
TEST(TakeKill, AKilledRecorderLeavesAReadableTake) {
  audio::test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string input = writeTone(dir.path() + "/tone.wav");
  // The seed is printed so the same kill moments can be drawn again when a run fails.
  const unsigned seed = std::random_device{}();
  std::printf("[ figures  ] kill moments drawn with seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moment(0.1, 2.5);
  double worstMissingMs = -1e9;
  for (int i = 0; i < 10; ++i) {
    const double afterSec = moment(random);
    const std::string take = dir.path() + "/take-" + std::to_string(i) + ".wav";
    const KilledTake t = recordAndKill(input, take, afterSec);
    ASSERT_TRUE(t.recorded) << "the recorder did not start";
    ASSERT_TRUE(t.opened) << "killed after " << t.elapsedSec << " s: " << sf_strerror(nullptr);
    EXPECT_EQ(t.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(static_cast<sf_count_t>(t.samples.size()), t.info.frames) << "the header states more than the file holds";
    const double heldSec = static_cast<double>(t.info.frames) / t.info.samplerate;
    // For example, killed 1.234 s in with 57,600 frames held at 48 kHz (1.2 s), 34 ms are missing;
    // a negative figure means the file holds more than the elapsed time.
    const double missingMs = (t.elapsedSec - heldSec) * 1000;
    worstMissingMs = std::max(worstMissingMs, missingMs);
    std::printf("[ figures  ] killed %.3f s into the take: %.3f s held, %.1f ms missing\n", t.elapsedSec, heldSec,
                missingMs);
    EXPECT_LE(missingMs, 100) << "killed after " << t.elapsedSec << " s";
    float peak = 0;
    for (const float s : t.samples) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.5f, 0.01f);
  }
  std::printf("[ figures  ] 10 kills: at most %.1f ms of a take missing\n", worstMissingMs);
}

}  // namespace
