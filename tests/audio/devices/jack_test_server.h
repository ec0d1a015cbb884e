#pragma once
// A private JACK dummy server (48 kHz, 256-frame periods) for a test that
// stops, kills and starts it again under one name. Synchronous, as the
// shared test server is (scripts/jack-test-server.sh says why).
//
// jackd keeps one entry per server in a table that the whole machine shares
// and that holds eight. A server that dies without finishing its shutdown
// keeps its entry until a server of the same name starts again: one killed,
// and now and then one sent SIGTERM, which dies of SIGPIPE while it tells a
// client that has gone. The semaphore files of the clients still connected
// when a server goes stay in /dev/shm. So, once released, this server gives
// its entry back by starting once more under its name and stopping cleanly,
// and removes the semaphore files of its name: a suite run leaves the machine
// as it found it. What a test process killed or crashed with its server left
// is given back by the next test process that starts one.

#include <sys/types.h>

#include <csignal>
#include <memory>
#include <string>

#include "tests/audio/devices/test_backend_support.h"

namespace audio::test {

class JackTestServer {
 public:
  // Named "<prefix>-<process id>", so that tests running at once never share a server.
  explicit JackTestServer(const std::string& prefix, bool realtime = false);
  ~JackTestServer();  // stops it and gives back what it held
  JackTestServer(const JackTestServer&) = delete;
  JackTestServer& operator=(const JackTestServer&) = delete;

  // Starts it (again); true once it answers a client, within 10 s.
  bool start();
  // Sends the signal and reaps it.
  void kill(int signal = SIGTERM);

  bool running() const { return process_ && process_->running(); }
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  const std::string& name() const { return name_; }

 private:
  struct Adopted {};
  JackTestServer(Adopted, const std::string& name);
  // Gives back the entries of servers whose test process died with them.
  static void releaseServersOfEndedRuns();
  void removeSemaphoreFiles() const;

  std::string name_;
  bool realtime_;
  std::unique_ptr<ChildProcess> process_;
  bool entryLeft_ = false;  // a server of this name ended without giving back its entry
};

}  // namespace audio::test
