/*
 * Spawns a child whose standard output is a pipe, and splits what arrives into lines. readMore is
 * the only reader: it polls until a deadline, appends the bytes to partial_, and moves each
 * newline-ended piece into lines_. scanned_ marks how far waitForLine has searched, so it returns
 * a line at most once. wait reaps the child without blocking and drains output between tries.
 */
#include "tests/quenlow-sync/device_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace synctest {
namespace {

// Keeps each parent entry whose name is not a key of env, then adds env's pairs. An entry without
// '=' is compared by its whole text.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!env.count(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

// The pointers point into `texts` and end with the nullptr that exec-style calls need, so `texts`
// must outlive them unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A normal exit gives its status; a signal gives 128 plus the signal, so SIGKILL (9) gives 137.
int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

DeviceProcess::DeviceProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int fds[2];
  // If the pipe fails, pid_ and out_ stay -1, so running() is false and the other methods do
  // nothing.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = mergedEnvironment(env);
  auto argp = pointers(args);
  auto envp = pointers(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
}

DeviceProcess::~DeviceProcess() {
  if (pid_ > 0) {
    kill(SIGKILL);
    wait(std::chrono::seconds(10));
  }
  if (out_ >= 0) ::close(out_);
}

bool DeviceProcess::readMore(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Returns false when the deadline has passed, the poll times out, or the read hits end of file
  // or an error. A trailing piece without a newline waits in partial_.
  if (out_ < 0 || left.count() <= 0) return false;
  pollfd p{out_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(out_, buffer, sizeof buffer);
  if (n <= 0) return false;
  partial_.append(buffer, static_cast<size_t>(n));
  for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
    lines_.push_back(partial_.substr(0, end));
    partial_.erase(0, end + 1);
  }
  return true;
}

std::optional<std::string> DeviceProcess::waitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (; scanned_ < lines_.size(); ++scanned_) {
      // The post-increment returns the match and moves past it, so the next call searches from the
      // line after it.
      if (lines_[scanned_].starts_with(prefix)) return lines_[scanned_++];
    }
    if (!readMore(deadline)) return std::nullopt;
  }
}

void DeviceProcess::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

int DeviceProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      // Clearing pid_ after reaping stops kill and the destructor from signalling a reused process
      // id.
      pid_ = -1;
      return statusOf(raw);
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    // Drains the child's output meanwhile, so that a full pipe never stalls it.
    if (!readMore(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

}  // namespace synctest
