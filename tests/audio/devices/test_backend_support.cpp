/*
 * Shared helpers for the device-backend tests. They copy test server addresses into the variables
 * the client libraries read, poll a condition in real time, and play a click on the render side
 * that they then find on the capture side. They also start servers a test can kill, check that a
 * backend reports a lost server once, and make a scratch folder. In ClickRecorder, the test thread
 * arms a click with scheduleClick. render() then places it and publishes played_. capture()
 * searches for the click only after played_ is published, and stops at its first find.
 */
#include "tests/audio/devices/test_backend_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace audio::test {
namespace {

// Overwrites clientVariable. If testVariable is unset or empty, clientVariable is left as it was
// and the result is false.
bool exportFrom(const char* testVariable, const char* clientVariable) {
  const char* value = std::getenv(testVariable);
  if (!value || !*value) return false;
  setenv(clientVariable, value, 1);
  return true;
}

}  // namespace

bool useTestJackServer() { return exportFrom("ARBELUNE_TEST_JACK_SERVER", "JACK_DEFAULT_SERVER"); }
bool useTestPulseServer() { return exportFrom("ARBELUNE_TEST_PULSE_SERVER", "PULSE_SERVER"); }

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // The deadline is checked only after done() fails, so done() runs at least once even with a
    // zero timeout.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Room for 65536 stamps is made up front so render() never allocates; cycles past that are not
// recorded.
ClickRecorder::ClickRecorder(double sampleRate) : rate_(sampleRate), cycles_(1 << 16) {}

// scheduled_ is stored last with release, so a render that sees the new time also sees the cleared
// flags.
void ClickRecorder::scheduleClick(HostTime at) {
  playedReady_.store(false);
  capturedReady_.store(false);
  late_.store(false);
  scheduled_.store(at, std::memory_order_release);
}

std::optional<ClickEvent> ClickRecorder::played() const {
  if (!playedReady_.load(std::memory_order_acquire)) return std::nullopt;
  return played_;
}

std::optional<ClickEvent> ClickRecorder::captured() const {
  if (!capturedReady_.load(std::memory_order_acquire)) return std::nullopt;
  return captured_;
}

void ClickRecorder::render(HostTime hostTime, float* const* out, uint32_t channels, uint32_t frames) noexcept {
  // Only the device thread writes cycleCount_, so a relaxed load suffices; the release store
  // publishes the stamp before the count that exposes it.
  const size_t n = cycleCount_.load(std::memory_order_relaxed);
  if (n < cycles_.size()) {
    cycles_[n] = {renderSample_, hostTime, frames};
    cycleCount_.store(n + 1, std::memory_order_release);
  }
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t f = 0; f < frames; ++f) out[c][f] = 0.0f;
  // Zero means no click is armed.
  if (const HostTime at = scheduled_.load(std::memory_order_acquire); at != 0) {
    // The unsigned difference is cast to signed so a time before this cycle turns negative. At
    // 48000 Hz, a time 10 ms ahead gives 1e7·48000/1e9 = 480 frames; in a 256-frame cycle the
    // click stays armed for a later cycle.
    const double span = static_cast<double>(static_cast<int64_t>(at - hostTime));
    const int64_t sample = renderSample_ + std::llround(span * rate_ / 1e9);
    // A time before this cycle's first frame can no longer be played, so it is flagged late and
    // disarmed.
    if (sample < renderSample_) {
      late_.store(true);
      scheduled_.store(0);
    } else if (sample < renderSample_ + frames) {
      const auto offset = static_cast<uint32_t>(sample - renderSample_);
      for (uint32_t c = 0; c < channels; ++c) out[c][offset] = kClickAmplitude;
      // The played host time is the cycle's host time plus the offset in nanoseconds.
      played_ = {sample, hostTime + static_cast<HostTime>(std::llround(offset * 1e9 / rate_)), kClickAmplitude};
      scheduled_.store(0);
      playedReady_.store(true, std::memory_order_release);
    }
  }
  // This stamp is the anchor capture() uses to put input frames on the rendered stream.
  lastRender_ = {renderSample_, hostTime, frames};
  rendered_ = true;
  renderSample_ += frames;
}

void ClickRecorder::capture(HostTime hostTime, const float* const* in, uint32_t channels, uint32_t frames) noexcept {
  if (!rendered_ || channels == 0) return;
  // Blocks are searched only once the click has played, and until the first find.
  if (!playedReady_.load(std::memory_order_acquire) || capturedReady_.load(std::memory_order_relaxed)) return;
  // An input block 5 ms after the last render at 48000 Hz starts at lastRender_.sample + 240.
  const double span = static_cast<double>(static_cast<int64_t>(hostTime - lastRender_.host));
  const int64_t first = lastRender_.sample + std::llround(span * rate_ / 1e9);
  for (uint32_t f = 0; f < frames; ++f) {
    // Only channel 0 is searched, against half the click amplitude.
    if (std::fabs(in[0][f]) > kClickAmplitude / 2) {
      captured_ = {first + f, hostTime + static_cast<HostTime>(std::llround(f * 1e9 / rate_)), in[0][f]};
      capturedReady_.store(true, std::memory_order_release);
      break;
    }
  }
}

// pid_ stays -1 when the pipe, fork or exec fails, so running() reports false.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  // Everything the child needs is made before the fork: after it, a child of
  // a threaded process may only make async-signal-safe calls.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  // Extra entries go ahead of the inherited environment.
  for (const auto& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  // The child writes to `failed` only when the program does not start; the
  // pipe closes with its exec either way.
  int failed[2];
  if (pipe2(failed, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);  // the test ended before the line above
    // The servers are chatty; their output is of no use to the test log.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // Returns only on failure, and then the errno is sent through the pipe.
    execvpe(args[0], args.data(), env.data());
    const int error = errno;
    (void)!write(failed[1], &error, sizeof error);
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // With the parent's write end closed, read() gets end-of-file once the child's close-on-exec
  // copy closes.
  close(failed[1]);
  int error = 0;
  // A read of zero bytes means exec succeeded. Bytes mean the child failed and exits with 127, so
  // it is reaped here.
  if (pid_ > 0 && read(failed[0], &error, sizeof error) > 0) {
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  close(failed[0]);
}

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::kill(int signal) {
  if (pid_ <= 0) return false;
  ::kill(pid_, signal);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // A process ended by the signal itself has not exited normally, so the result is false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void expectOneLossWhenTheServerDies(DeviceBackend& backend, const StreamConfig& config, double sampleRate,
                                    const std::function<void()>& killServer) {
  std::atomic<int> losses{0};
  // The handler is set before start() so that every Lost event is counted.
  backend.setEventHandler([&](DeviceEvent event) {
    if (event == DeviceEvent::Lost) ++losses;
  });
  ClickRecorder recorder(sampleRate);
  std::string error;
  ASSERT_TRUE(backend.start(config, recorder, &error)) << error;
  // Waits for a render cycle so the server dies while the stream runs.
  ASSERT_TRUE(waitUntil([&] { return recorder.cycleCount() > 0; }));
  killServer();
  EXPECT_TRUE(waitUntil([&] { return losses.load() > 0; }));
  backend.stop();
  // Checked after stop(), so an extra Lost reported during teardown also fails.
  EXPECT_EQ(losses.load(), 1);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "arbelune-test.XXXXXX").string();
  // On failure path_ stays empty and the destructor removes nothing.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace audio::test
