/*
 * Wraps one PulseAudio context on its own threaded mainloop. The constructor creates the loop;
 * connect starts it and blocks under the lock until the context is ready; finish blocks on one
 * operation until its callback signals. The context state callback wakes these waits and, once the
 * context has been ready and is not being closed, turns a failure into a call to onLost.
 */
#include "audio/devices/pulse_connection.h"

namespace audio {

PulseConnection::PulseConnection() : loop_(pa_threaded_mainloop_new()) {}

PulseConnection::~PulseConnection() {
  if (!loop_) return;
  {
    Lock lock(*this);
    // Set under the lock before disconnecting, so the state change that the disconnect itself
    // causes is not reported as a loss.
    closing_ = true;
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::connect(const std::string& server, const std::string& appName, std::function<void()> onLost,
                              std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!loop_) return fail("cannot create a PulseAudio mainloop");
  onLost_ = std::move(onLost);
  if (pa_threaded_mainloop_start(loop_) < 0) return fail("cannot start the PulseAudio mainloop");
  Lock lock(*this);
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), appName.c_str());
  if (!context_) return fail("cannot create a PulseAudio context");
  pa_context_set_state_callback(context_, onContextState, this);
  if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(std::string("cannot connect to PulseAudio: ") + pa_strerror(pa_context_errno(context_)));
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state))
      return fail(std::string("cannot connect to PulseAudio: ") + pa_strerror(pa_context_errno(context_)));
    wait();
  }
  // Set only after READY, so a failure while connecting comes back as an error from connect rather
  // than through onLost.
  ready_ = true;
  return true;
}

bool PulseConnection::finish(pa_operation* operation) {
  if (!operation) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) wait();
  // A cancelled operation also ends the wait; only one that ran to DONE counts as finished.
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

void PulseConnection::onContextState(pa_context* context, void* arg) {
  auto* self = static_cast<PulseConnection*>(arg);
  const pa_context_state_t state = pa_context_get_state(context);
  if (self->ready_ && !self->closing_ && !PA_CONTEXT_IS_GOOD(state) && self->onLost_) self->onLost_();
  self->signal();
}

}  // namespace audio
