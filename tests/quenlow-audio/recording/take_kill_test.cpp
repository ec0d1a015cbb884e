// A take outlives the process that records it: a recorder killed without
// warning leaves a file that opens and holds what it had written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "tests/audio/devices/test_backend_support.h"

extern char** environ;

namespace {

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

TEST(TakeKill, AKilledRecorderLeavesAReadableTake) {
  audio::test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string input = writeTone(dir.path() + "/tone.wav");
  const std::string take = dir.path() + "/take.wav";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = TAKE_CHILD_PATH;
  char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(take.c_str()), const_cast<char*>(input.c_str()),
                  nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char line[32] = {};
  const ssize_t got = read(out[0], line, sizeof(line) - 1);
  close(out[0]);
  EXPECT_GT(got, 0);
  EXPECT_STREQ(line, "recording\n");
  // The paced device runs in real time: let it record for about two seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));

  SF_INFO info{};
  SNDFILE* f = sf_open(take.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> samples(static_cast<size_t>(info.frames));
  const sf_count_t read = sf_readf_float(f, samples.data(), info.frames);
  sf_close(f);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(read, info.frames);
  EXPECT_GE(static_cast<double>(info.frames) / info.samplerate, 1.9);
  float peak = 0;
  for (const float s : samples) peak = std::max(peak, std::fabs(s));
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

}  // namespace
