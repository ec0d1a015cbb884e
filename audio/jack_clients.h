#pragma once
// Every JACK client of the process is opened and closed here, and every
// callback we give libjack holds a CallbackScope; beside them, the port
// queries the clients share.
//
// libjack keeps process-wide state: once a client has seen its server go,
// the next open in the process, failed or not, deletes every client still
// allocated, so that closing one of them afterwards crashes or hangs (and so
// does closing a client opened in the meantime). Hence, after a server loss,
// no client is opened until every client opened before it has been closed;
// until then an open answers as if no server were running.

#include <jack/jack.h>
#include <pthread.h>

#include "platform/handoff_annotation.h"

#include <string>
#include <vector>

namespace audio::jack {

// jack_client_open with libjack's own messages kept off stderr: a missing
// server is an ordinary answer for us, and we say so ourselves.
jack_client_t* openClient(const char* name, jack_options_t options, jack_status_t* status,
                          const char* serverName = nullptr);
// The same, never starting a server. serverName empty: JACK_DEFAULT_SERVER,
// else the default server. nullptr and *error set when no server answers.
jack_client_t* openClient(const std::string& clientName, const std::string& serverName, std::string* error);
// From a client's shutdown callback (any thread): its server has gone.
void clientLost() noexcept;
void closeClient(jack_client_t* client);

// Held by each of our callbacks on a JACK thread, as its first local.
// Closing a client whose server is gone cancels that client's thread, even
// while it runs one of our callbacks; the cancellation's unwind through the
// callback's work (noexcept render code, held locks) would end the process,
// so it is held off until the scope ends. libjack cancels its threads
// asynchronously, so a cancellation that came meanwhile acts the moment the
// state is restored, and unwinds from the destructor through the callback
// into libjack: the destructor and every callback holding a scope must not be
// noexcept. Setting the state takes no lock and no system call, so the
// process callbacks hold one too.
class CallbackScope {
 public:
  CallbackScope() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~CallbackScope() noexcept(false) { pthread_setcancelstate(previous_, nullptr); }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
};

// Held by each process callback in place of a CallbackScope. The server runs
// the process callbacks of its clients one after another, cycle after cycle,
// and hands the port buffers from one client to the next through semaphores
// in its shared memory, which ThreadSanitizer cannot see: two clients of this
// process joined by a connection (the engine and a test's client) would look
// as if they raced on the buffer between them. The order is announced to it
// through one token for all clients of the process, taken as a callback
// begins and handed on as it ends; callbacks that really overlap still show.
// Nothing in other builds.
class ProcessScope {
 public:
  ProcessScope() noexcept { platform::handoffAcquire(&cycleToken); }
  ~ProcessScope() noexcept(false) { platform::handoffRelease(&cycleToken); }  // then the cancellation scope
  ProcessScope(const ProcessScope&) = delete;
  ProcessScope& operator=(const ProcessScope&) = delete;

 private:
  static inline char cycleToken = 0;
  CallbackScope cancellation_;
};

// Physical audio ports with the given direction flag (JackPortIsInput =
// playback, JackPortIsOutput = capture), in the server's order.
std::vector<std::string> physicalPorts(jack_client_t* client, unsigned long direction);

// The client part of a full port name ("system:capture_1" → "system").
std::string clientOfPort(const std::string& portName);

}  // namespace audio::jack
