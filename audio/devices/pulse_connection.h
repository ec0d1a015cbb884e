#pragma once
// A PulseAudio context on its own threaded mainloop: connects (never
// spawning a server), waits for operations, and reports the loss of a
// context that was ready. Everything Pulse calls back runs on the mainloop
// thread with the mainloop lock held.

#include <functional>
#include <string>

#include <pulse/pulseaudio.h>

namespace audio {

class PulseConnection {
 public:
  // Holds the mainloop lock; callbacks never run while it is held elsewhere.
  class Lock {
   public:
    explicit Lock(PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  PulseConnection();
  ~PulseConnection();  // disconnects; when it returns no callback runs any more
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // server empty: PULSE_SERVER or the default. onLost runs on the mainloop
  // thread when a ready context fails or the server ends it.
  bool connect(const std::string& server, const std::string& appName, std::function<void()> onLost,
               std::string* error);
  pa_context* context() const { return context_; }
  // With the lock held: wakes wait() callers; for stream and operation callbacks.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  // With the lock held: waits until signal() is called.
  void wait() { pa_threaded_mainloop_wait(loop_); }
  // With the lock held: runs an operation to its end (its callback must signal()).
  bool finish(pa_operation* operation);

 private:
  static void onContextState(pa_context* context, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
  bool closing_ = false;
  std::function<void()> onLost_;
};

}  // namespace audio
