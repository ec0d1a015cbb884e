#include "tests/audio/devices/jack_test_server.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "audio/jack_clients.h"

namespace audio::test {

JackTestServer::JackTestServer(const std::string& prefix, bool realtime)
    : name_(prefix + "-" + std::to_string(getpid())), realtime_(realtime) {}

JackTestServer::~JackTestServer() {
  kill();
  // A server of the same name takes the entry over and, stopped cleanly, frees it.
  if (entryLeft_) {
    start();
    kill();
  }
  if (entryLeft_)
    std::fprintf(stderr, "JACK server %s ended without giving back its entry in the server table\n", name_.c_str());
  removeSemaphoreFiles();
}

bool JackTestServer::start() {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"jackd", realtime_ ? "-R" : "-r", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "256"},
      std::vector<std::string>{"JACK_NO_AUDIO_RESERVATION=1"});
  if (!process_->running() || !waitUntil([&] { return answers(); }, std::chrono::seconds(10))) return false;
  entryLeft_ = false;  // this one holds the entry now
  return true;
}

void JackTestServer::kill(int signal) {
  if (!running()) return;
  entryLeft_ = !process_->kill(signal);
}

// Through the process's JACK clients, so that a client lost with an earlier
// server blocks the probe rather than being freed under its owner.
bool JackTestServer::answers() const {
  jack_client_t* probe = jack::openClient("arbelune-test-probe", name_, nullptr);
  jack::closeClient(probe);
  return probe != nullptr;
}

// jackd names them jack_sem.<uid>_<server>_<client>. The name is this
// process's alone and its server is gone, so nobody else uses them.
void JackTestServer::removeSemaphoreFiles() const {
  const std::string prefix = "jack_sem." + std::to_string(getuid()) + "_" + name_ + "_";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(entry.path(), error);
  }
}

}  // namespace audio::test
