// Backend choice and start failures with no server reachable: the variables
// libjack and libpulse read are pointed at names nothing listens on, so these
// tests hold on a developer's desktop too.

#include <gtest/gtest.h>

#include <unistd.h>

#include "audio/devices/device_backend.h"
#include "audio/devices/jack_backend.h"
#include "audio/devices/pulse_backend.h"
#include "tests/audio/devices/test_backend_support.h"

namespace audio {
namespace {

// Each test points the JACK and Pulse clients at a name made unique by the process id, so nothing
// answers. It also clears the backend override so that each test sets its own.
class NoServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string absent = "arbelune-absent-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
    // A socket under a folder that does not exist.
    setenv("PULSE_SERVER", ("unix:/nonexistent/" + absent).c_str(), 1);
    unsetenv("ARBELUNE_AUDIO_BACKEND");
  }
};

// A callback that does nothing; in these tests every start is expected to fail.
class Silent final : public DeviceCallback {
  void capture(HostTime, const float* const*, uint32_t, uint32_t) noexcept override {}
  void render(HostTime, float* const*, uint32_t, uint32_t) noexcept override {}
};

TEST_F(NoServerTest, TheNamedBackendIsChosenWhateverAnswers) {
  const struct {
    const char* choice;
    const char* name;
  } cases[] = {{"jack", "jack"}, {"pulse", "pulse"}, {"null", "null"}, {"coreaudio", "unavailable"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    setenv("ARBELUNE_AUDIO_BACKEND", c.choice, 1);
    EXPECT_EQ(makeDefaultBackend()->name(), c.name);
  }
}

TEST_F(NoServerTest, WithoutServersNothingStartsAndEachSaysWhy) {
  // With no override and no server, the default backend must be the "unavailable" one.
  const std::shared_ptr<DeviceBackend> backends[] = {makeDefaultBackend(), makeJackBackend(), makePulseBackend()};
  EXPECT_EQ(backends[0]->name(), "unavailable");
  for (const auto& backend : backends) {
    SCOPED_TRACE(backend->name());
    EXPECT_FALSE(backend->probe().available);
    Silent callback;
    std::string error;
    EXPECT_FALSE(backend->start({.sampleRate = 48000, .outputChannels = 2, .inputChannels = 1}, callback, &error));
    EXPECT_FALSE(error.empty());
    // stop() is called even after a failed start.
    backend->stop();
  }
}

}  // namespace
}  // namespace audio
