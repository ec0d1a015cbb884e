/*
 * Holds a user-session sd-bus connection and an eventfd, and runs the bus's message processing on
 * a thread of its own once startDispatch is called. The loop processes until nothing is left, then
 * polls the bus descriptor and the eventfd with a timeout from the bus's next deadline. It ends
 * when the connection fails or the destructor writes to the eventfd, after which the connection is
 * flushed and closed.
 */
#include "platform/session_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/system_log.h"
#include "platform/thread_name.h"

namespace platform {
namespace {

// poll() timeout in ms for an sd-bus deadline (absolute CLOCK_MONOTONIC µs).
int pollTimeout(uint64_t deadlineUsec) {
  // No deadline: -1 makes poll wait until something arrives.
  if (deadlineUsec == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nowUsec = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
  if (deadlineUsec <= nowUsec) return 0;
  // Rounded up so poll never wakes before the deadline: 1500 µs left gives 2 ms; the wait is
  // capped at one minute.
  const uint64_t ms = (deadlineUsec - nowUsec + 999) / 1000;
  return ms > 60000 ? 60000 : int(ms);
}

}  // namespace

std::unique_ptr<SessionBus> SessionBus::open(std::string& error) {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_user(&bus);
  if (r < 0) {
    error = std::strerror(-r);
    return nullptr;
  }
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    error = std::strerror(errno);
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  return std::unique_ptr<SessionBus>(new SessionBus(bus, wakeFd));
}

SessionBus::~SessionBus() {
  // Only when startDispatch ran; the write makes the eventfd readable, and the loop returns on it.
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  close(wakeFd_);
  sd_bus_flush_close_unref(bus_);
}

void SessionBus::startDispatch() {
  thread_ = std::thread([this] {
    detail::nameCurrentThread("session-bus");
    dispatchLoop();
  });
}

void SessionBus::dispatchLoop() {
  for (;;) {
    const int processed = sd_bus_process(bus_, nullptr);
    if (processed < 0) {
      logSystem(std::string("session bus: connection lost: ") + std::strerror(-processed));
      return;
    }
    if (processed > 0) continue;  // more may be queued already
    uint64_t deadline = UINT64_MAX;
    sd_bus_get_timeout(bus_, &deadline);
    pollfd fds[2] = {{sd_bus_get_fd(bus_), short(sd_bus_get_events(bus_)), 0}, {wakeFd_, POLLIN, 0}};
    // An interrupted poll loops again; any other poll error ends the thread.
    if (poll(fds, 2, pollTimeout(deadline)) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
  }
}

}  // namespace platform
