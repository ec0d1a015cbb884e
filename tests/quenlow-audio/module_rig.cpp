/*
 * Helpers for the rig: ways to call the module's asynchronous functions and wait for their answer,
 * to load a player track, to render audio in blocks while the track prefetcher is pumped, and to
 * make the temporary files that tests read or play. "callWorker" and "loadPlayerTrack" both go
 * through "nm::invokeAsync" and differ only in the executor and in how long they wait. The log
 * helpers pair up: "uniqueLogPath" picks a fresh name and "logMessages" reads that log back
 * without each line's date prefix. The WAV writers use libsndfile to write mono float files.
 */
#include "tests/quenlow-audio/module_rig.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "audio/graph/segment_stream.h"

namespace zvtest {

// The promise is shared with the settlement callback, so a settlement that comes after the wait
// has given up still has a promise to set.
nm::Value callWorker(ModuleRig& rig, const std::string& name, nm::Array args) {
  auto settled = std::make_shared<std::promise<nm::Value>>();
  InlineExecutor now;
  nm::invokeAsync(*rig.definition->findFunction(name), args,
                  nm::Promise([settled](nm::Settlement s) { settled->set_value(s.value); }), now);
  auto answer = settled->get_future();
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return answer.get();
}

// Stays -1 if the answer has not settled after the two passes of the state queue below.
double loadPlayerTrack(ModuleRig& rig, int64_t slot, const std::string& path) {
  double duration = -1;
  auto& f = *rig.definition->findFunction("loadPlayerTrack");
  nm::invokeAsync(f, {nm::Value(static_cast<double>(slot)), nm::Value(path)},
                  nm::Promise([&](nm::Settlement s) { duration = *s.value.getIf<double>(); }), *rig.state);
  // The state queue runs twice so that work queued during the first pass also runs before the
  // duration is read.
  rig.runState();
  rig.runState();
  return duration;
}

void playStreamed(ModuleRig& rig, double ms, const std::function<void()>& afterBlock) {
  constexpr uint32_t kBlock = 256;
  const double rate = rig.device->probe().sampleRate;
  // Only whole blocks play, and any rest is dropped: 500 ms at 48 kHz is 93.75 blocks, so 93
  // blocks play.
  const auto blocks = static_cast<int64_t>(ms * rate / 1000 / kBlock);
  for (int64_t b = 0; b < blocks; ++b) {
    // The prefetcher is pumped before every block, so each block finds the track data it needs
    // already read.
    audio::SegmentPrefetcher::shared().pump();
    rig.play(kBlock * 1000 / rate);
    if (afterBlock) afterBlock();
  }
}

// A name no earlier run can have used: a process id alone comes round again
// and would leave an old run's lines in the log a test reads.
std::string uniqueLogPath() {
  std::string path = ::testing::TempDir() + "/zv-debug-XXXXXX";
  // mkstemp fills in the six X's in place, which needs the string's buffer to be writable.
  const int fd = ::mkstemp(path.data());
  EXPECT_GE(fd, 0) << path;
  ::close(fd);
  ::unlink(path.c_str());  // tests create it their own way (a log, a pipe)
  return path;
}

std::vector<std::string> logMessages(const std::string& path) {
  std::vector<std::string> messages;
  std::ifstream in(path);
  constexpr size_t kDateLength = 26;  // "2024-05-01 09:30:00 +0000 "
  // Lines of 26 characters or fewer become empty strings, so message k still matches line k of the
  // file.
  for (std::string line; std::getline(in, line);) messages.push_back(line.size() > kDateLength ? line.substr(kDateLength) : "");
  return messages;
}

std::string writeImpulseWav(double rate) {
  const std::string path = ::testing::TempDir() + "/zv-impulse-" + std::to_string(::getpid()) + "-" +
                           std::to_string(static_cast<int>(rate)) + ".wav";
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // One spike of 1.0 followed by 15 zero frames.
  float data[16] = {1.0f};
  sf_writef_float(f, data, 16);
  sf_close(f);
  return path;
}

// The spike sits at frame `lead` of lead + 1 + tail frames, for example lead 10 and tail 100 give
// 111 frames with the spike at frame 10. The rate is 48 kHz whatever the rig's rate is.
std::string writeSpikeWav(const std::string& name, int lead, float value, int tail) {
  const std::string path = ::testing::TempDir() + "/zv-spike-" + std::to_string(::getpid()) + "-" + name + ".wav";
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<float> data(static_cast<size_t>(lead + 1 + tail), 0.0f);
  data[static_cast<size_t>(lead)] = value;
  sf_writef_float(f, data.data(), static_cast<sf_count_t>(data.size()));
  sf_close(f);
  return path;
}

}  // namespace zvtest
