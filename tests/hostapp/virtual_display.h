#pragma once
// A private X display for tests that need a real one: Xvfb on a display
// number it picks itself (so parallel runs never meet), with openbox as its
// window manager, both ended when the object goes. DISPLAY names it from
// construction on, for this process and the programs it starts.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hosttest {

// A program started from PATH, ended (SIGTERM, then SIGKILL) if it still
// runs when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (!running()) return;
    kill(pid_, SIGTERM);
    waitForExit(std::chrono::seconds(5));
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() const { return pid_ > 0 && !reaped_; }
  pid_t pid() const { return pid_; }

  // Waits up to `limit` for the program to exit: its exit status, or -1
  // when it was ended by a signal or had to be killed.
  int waitForExit(std::chrono::milliseconds limit) {
    if (!running()) return -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

class VirtualDisplay {
 public:
  VirtualDisplay() : server_(startServer()), windowManager_(startWindowManager()) {}
  ~VirtualDisplay() {
    windowManager_.reset();
    server_.reset();
    std::filesystem::remove_all(folder_);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  // Xvfb writes the display number it took to the descriptor it is given.
  std::unique_ptr<Child> startServer() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    auto server = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                                                   "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                                                   "-noreset"},
                                          &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    char c = 0;
    while (server->running() && poll(&readable, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
    return server;
  }

  // openbox runs its start-up command once it manages the screen.
  std::unique_ptr<Child> startWindowManager() {
    char folder[] = "/tmp/arbelune-wm-XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp");
    folder_ = folder;
    const std::string ready = folder_ + "/ready";
    auto manager = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable", "--startup",
                                                                    "touch " + ready});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(ready)) {
      if (!manager->running() || std::chrono::steady_clock::now() > end) {
        throw std::runtime_error("openbox did not start (is the openbox package installed?)");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return manager;
  }

  std::string name_;
  std::string folder_;
  std::unique_ptr<Child> server_;
  std::unique_ptr<Child> windowManager_;
};

}  // namespace hosttest
