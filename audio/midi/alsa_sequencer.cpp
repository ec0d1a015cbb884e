// The kernel's sequencer through alsa-lib. One handle serves both threads:
// every alsa-lib call is made under one mutex, and read() waits in poll()
// outside it, beside an eventfd that wake() signals.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "audio/midi/alsa_sequencer.h"

namespace audio::midi::alsa {
namespace {

// Checked with access() before opening, so a machine without the sequencer gets -ENOENT instead of
// an alsa-lib error.
constexpr const char* kDevice = "/dev/snd/seq";

class AlsaSequencer final : public Sequencer {
 public:
  // The eventfd is made once per object and is non-blocking, so neither wake() nor the drain in
  // read() ever blocks; if it fails, wake_ is negative and open() refuses to go on.
  AlsaSequencer() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~AlsaSequencer() override {
    if (seq_) snd_seq_close(seq_);
    if (wake_ >= 0) ::close(wake_);
  }

  int open(const std::string& clientName) override {
    // Without the device alsa-lib would print its own complaint at every
    // try; a missing sequencer is an ordinary answer here.
    if (access(kDevice, F_OK) != 0) return -ENOENT;
    if (wake_ < 0) return -errno;
    std::lock_guard lock(mutex_);
    // Opened for input only and non-blocking, so snd_seq_event_input() returns -EAGAIN once the
    // queue is empty, which is how read() knows it has drained everything.
    const int opened = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
    if (opened < 0) {
      // Cleared on failure so the destructor and later calls never use a handle that did not open.
      seq_ = nullptr;
      return opened;
    }
    snd_seq_set_client_name(seq_, clientName.c_str());
    client_ = snd_seq_client_id(seq_);
    return 0;
  }

  int clientId() const override { return client_; }

  int createInputPort(const std::string& name) override {
    std::lock_guard lock(mutex_);
    // WRITE plus SUBS_WRITE lets other clients send to this port and subscribe to it.
    const int port = snd_seq_create_simple_port(seq_, name.c_str(), SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) return port;
    // Subscribing to the system announce port makes client and port changes arrive through read()
    // like any other event; if this fails, its error is returned instead of the port number.
    const int announced = snd_seq_connect_from(seq_, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    return announced < 0 ? announced : port;
  }

  std::vector<PortInfo> ports() override {
    std::lock_guard lock(mutex_);
    std::vector<PortInfo> out;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // -1 starts before the first client, and each query_next moves to the next higher id, which
    // gives the client-then-port order.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
      snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(seq_, port) >= 0) out.push_back(describe(client, port));
    }
    return out;
  }

  std::optional<PortInfo> port(Address address) override {
    std::lock_guard lock(mutex_);
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    if (snd_seq_get_any_client_info(seq_, address.client, client) < 0) return std::nullopt;
    if (snd_seq_get_any_port_info(seq_, address.client, address.port, port) < 0) return std::nullopt;
    return describe(client, port);
  }

  int connect(Address source, int port) override {
    std::lock_guard lock(mutex_);
    return snd_seq_connect_from(seq_, port, source.client, source.port);
  }

  int disconnect(Address source, int port) override {
    std::lock_guard lock(mutex_);
    return snd_seq_disconnect_from(seq_, port, source.client, source.port);
  }

  int read(const std::function<void(const snd_seq_event_t&)>& each) override {
    // Descriptors are taken under the mutex, but poll() waits without it, so connect() and the
    // other calls can run while read() waits.
    std::vector<pollfd> fds = pollDescriptors();
    // Kept last so fds.back() is always the eventfd and the loop below can skip it.
    fds.push_back({wake_, POLLIN, 0});
    while (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno != EINTR) return -errno;
    }
    // A wake takes precedence over pending events, which stay queued for the next read(). Reading
    // the counter resets it to zero, so several wake() calls end only one read().
    if (fds.back().revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] const ssize_t drained = ::read(wake_, &count, sizeof count);
      return 0;
    }
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      // A sequencer descriptor reporting an error or hang-up is treated as the device being gone.
      if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) return -ENODEV;
    }
    std::lock_guard lock(mutex_);
    for (;;) {
      snd_seq_event_t* event = nullptr;
      const int got = snd_seq_event_input(seq_, &event);
      if (got == -EAGAIN) return 0;
      if (got == -ENOSPC) continue;  // the kernel's queue overran: events were lost, read on
      if (got < 0) return got;
      // `each` runs with the mutex held, so calling back into the sequencer from it would deadlock
      // on this non-recursive mutex.
      if (event) each(*event);
    }
  }

  void wake() override {
    const uint64_t one = 1;
    // Adds 1 to the eventfd counter, which makes poll() in read() see POLLIN, now or on its next
    // wait.
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  }

 private:
  std::vector<pollfd> pollDescriptors() {
    std::lock_guard lock(mutex_);
    std::vector<pollfd> fds(static_cast<size_t>(snd_seq_poll_descriptors_count(seq_, POLLIN)));
    const int filled = snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
    // A negative fill leaves no sequencer descriptors, so read() then waits on the eventfd alone.
    fds.resize(static_cast<size_t>(filled < 0 ? 0 : filled));
    return fds;
  }

  // Null names from alsa-lib become empty strings.
  static PortInfo describe(snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
    const char* clientName = snd_seq_client_info_get_name(client);
    const char* portName = snd_seq_port_info_get_name(port);
    return PortInfo{.address = {snd_seq_port_info_get_client(port), snd_seq_port_info_get_port(port)},
                    .clientName = clientName ? clientName : "",
                    .portName = portName ? portName : "",
                    .capability = snd_seq_port_info_get_capability(port)};
  }

  std::mutex mutex_;
  snd_seq_t* seq_ = nullptr;
  int client_ = -1;
  const int wake_;
};

}  // namespace

// The object starts unopened: seq_ is null until open() succeeds.
std::unique_ptr<Sequencer> makeAlsaSequencer() { return std::make_unique<AlsaSequencer>(); }

}  // namespace audio::midi::alsa
