#pragma once
// What the JACK backend and the JACK devices share: opening a client on a
// named server without starting one, quiet libjack messages, and the
// physical ports of each direction.

#include <jack/jack.h>
#include <pthread.h>

#include <string>
#include <vector>

namespace audio::jack {

// serverName empty: JACK_DEFAULT_SERVER, else the default server. nullptr
// and *error set when no server answers.
jack_client_t* openClient(const std::string& clientName, const std::string& serverName, std::string* error);

// Physical audio ports with the given direction flag (JackPortIsInput =
// playback, JackPortIsOutput = capture), in the server's order.
std::vector<std::string> physicalPorts(jack_client_t* client, unsigned long direction);

// Held by each of our callbacks on a JACK thread. Closing a client whose
// server is gone cancels that client's thread, even while it runs one of our
// callbacks; the cancellation's unwind through our frames would end the
// process, so it waits until the callback has returned to libjack.
class CallbackScope {
 public:
  CallbackScope() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~CallbackScope() { pthread_setcancelstate(previous_, nullptr); }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
};

// The client part of a full port name ("system:capture_1" → "system").
std::string clientOfPort(const std::string& portName);

}  // namespace audio::jack
