#include "tests/audio/devices/jack_test_server.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <system_error>
#include <vector>

#include "audio/jack_clients.h"

namespace audio::test {
namespace {

// jackd names them jack_sem.<uid>_<server>_<client>.
std::string semaphorePrefix() { return "jack_sem." + std::to_string(getuid()) + "_"; }

// Test servers whose test process has ended (killed or crashed with them)
// but whose semaphore files remain, named as JackTestServer and the test
// scripts name theirs; true for those that left the file of the server's own
// "freewheel" client, which only a server that did not finish its shutdown
// leaves, and with it its entry.
std::map<std::string, bool> serversOfEndedRuns() {
  static const std::regex testServer("zv[a-z]+(-[a-z]+)*-([0-9]+)");
  static const std::regex file(semaphorePrefix() + "(.+)_([^_]+)");
  std::map<std::string, bool> servers;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    const std::string name = entry.path().filename().string();
    std::smatch parts, server;
    if (!std::regex_match(name, parts, file)) continue;
    const std::string serverName = parts[1];
    if (!std::regex_match(serverName, server, testServer)) continue;
    if (::kill(static_cast<pid_t>(std::stol(server[2])), 0) == 0 || errno != ESRCH) continue;
    servers[serverName] = servers[serverName] || parts[2] == "freewheel";
  }
  return servers;
}

// Through the process's JACK clients, so that a client lost with an earlier
// server blocks the probe rather than being freed under its owner.
bool serverAnswers(const std::string& name) {
  jack_client_t* probe = jack::openClient("arbelune-test-probe", name, nullptr);
  jack::closeClient(probe);
  return probe != nullptr;
}

}  // namespace

JackTestServer::JackTestServer(const std::string& prefix, bool realtime)
    : name_(prefix + "-" + std::to_string(getpid())), realtime_(realtime) {
  static const bool released = (releaseServersOfEndedRuns(), true);
  (void)released;
}

JackTestServer::JackTestServer(Adopted, const std::string& name) : name_(name), realtime_(false) {}

void JackTestServer::releaseServersOfEndedRuns() {
  for (const auto& [name, entryLeft] : serversOfEndedRuns()) {
    if (serverAnswers(name)) continue;  // still running without its test: not ours to stop
    JackTestServer left(Adopted{}, name);
    left.entryLeft_ = entryLeft;  // its destructor gives back the entry and the files
  }
}

JackTestServer::~JackTestServer() {
  kill();
  // A server of the same name takes the entry over and, stopped cleanly, frees it.
  if (entryLeft_) {
    start();
    kill();
  }
  if (entryLeft_) {
    // Its files stay, so that the next test process tries again.
    std::fprintf(stderr, "JACK server %s ended without giving back its entry in the server table\n", name_.c_str());
    return;
  }
  removeSemaphoreFiles();
}

bool JackTestServer::start() {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"jackd", realtime_ ? "-R" : "-r", "-S", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "256"},
      std::vector<std::string>{"JACK_NO_AUDIO_RESERVATION=1"});
  if (!process_->running() || !waitUntil([&] { return serverAnswers(name_); }, std::chrono::seconds(10))) return false;
  entryLeft_ = false;  // this one holds the entry now
  return true;
}

void JackTestServer::kill(int signal) {
  if (!running()) return;
  entryLeft_ = !process_->kill(signal);
}

// The name is this process's alone (or that of an ended one) and its server
// is gone, so nobody else uses them.
void JackTestServer::removeSemaphoreFiles() const {
  const std::string prefix = semaphorePrefix() + name_ + "_";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(entry.path(), error);
  }
}

}  // namespace audio::test
