#pragma once
// A child process with an environment of its own whose standard output the
// test reads line by line: one device of the multi-process sync tests.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace synctest {

class DeviceProcess {
 public:
  // Runs `argv` with the parent's environment, minus every variable that
  // `env` names, plus `env`. Standard error is inherited.
  DeviceProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~DeviceProcess();  // kills a child that is still running
  DeviceProcess(const DeviceProcess&) = delete;
  DeviceProcess& operator=(const DeviceProcess&) = delete;

  bool running() const { return pid_ > 0; }
  // The next line that starts with `prefix` (earlier lines are kept in
  // output()), or nothing once the child closed its output or `timeout` passed.
  std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds timeout);
  void kill(int signal);
  // The exit status, or 128 + the signal that ended it; -1 after `timeout`.
  int wait(std::chrono::milliseconds timeout);
  const std::vector<std::string>& output() const { return lines_; }

 private:
  bool readMore(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  size_t scanned_ = 0;
};

}  // namespace synctest
