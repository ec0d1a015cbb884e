/*
 * Wraps a ModelServerBackend so availability is known without asking it. The constructor starts a
 * thread running watch(), which calls server_.check with stopping_ as a cancel flag, stores the
 * result in known_ and waits for the next turn. Sessions are wrapped so each answer reports its
 * start and end: a finished answer marks the model available, and a failed one asks the thread for
 * an early check. availability() asks the server and records the result, while
 * lastKnownAvailability() only reads known_ under mutex_.
 */
#include "modules/quenlow-intelligence/watched_model_server.h"

namespace lm {

namespace {

using Clock = std::chrono::steady_clock;

// Reports each answer to the server it came from, if that still exists.
class WatchedSession : public Session {
 public:
  WatchedSession(std::unique_ptr<Session> inner, std::weak_ptr<WatchedModelServer> server)
      : inner_(std::move(inner)), server_(std::move(server)) {}

  // answering_ holds off the periodic checks while an answer runs. The catch reports the end
  // before rethrowing, so the count stays balanced even on failure. When the server is already
  // gone, nothing is reported.
  std::string respond(std::string_view prompt, const GenerationOptions& options) override {
    const std::shared_ptr<WatchedModelServer> server = server_.lock();
    if (server) server->answerStarted();
    try {
      std::string text = inner_->respond(prompt, options);
      if (server) server->answerEnded(true);
      return text;
    } catch (...) {
      if (server) server->answerEnded(false);
      throw;
    }
  }

 private:
  std::unique_ptr<Session> inner_;
  std::weak_ptr<WatchedModelServer> server_;
};

}  // namespace

// thread_ is the last member, so server_, intervals_, mutex_ and known_ are built before watch()
// first touches them.
WatchedModelServer::WatchedModelServer(LoopbackEndpoint endpoint, ModelServerTimeouts timeouts, WatchIntervals intervals)
    : server_(std::move(endpoint), timeouts), intervals_(intervals), thread_([this] { watch(); }) {}

WatchedModelServer::~WatchedModelServer() {
  {
    std::lock_guard lock(mutex_);
    // Setting stopping_ under the mutex means the waiting thread cannot test its predicate, miss
    // the flag and then sleep through the notify.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

Availability WatchedModelServer::availability() {
  const Availability fresh = server_.availability();
  learn(fresh);
  return fresh;
}

Availability WatchedModelServer::lastKnownAvailability() {
  std::lock_guard lock(mutex_);
  return known_;
}

std::unique_ptr<Session> WatchedModelServer::makeSession(std::string instructions) {
  return std::make_unique<WatchedSession>(server_.makeSession(std::move(instructions)), weak_from_this());
}

void WatchedModelServer::answerStarted() {
  std::lock_guard lock(mutex_);
  ++answering_;
}

void WatchedModelServer::answerEnded(bool answered) {
  {
    std::lock_guard lock(mutex_);
    --answering_;
    if (answered) {
      known_ = {true, Reason::Other};
    } else {
      checkRequested_ = true;  // the model or its server may have gone
    }
  }
  wake_.notify_all();
}

void WatchedModelServer::learn(Availability availability) {
  std::lock_guard lock(mutex_);
  known_ = availability;
}

void WatchedModelServer::watch() {
  std::unique_lock lock(mutex_);
  do {
    checkRequested_ = false;
    lock.unlock();
    // The lock is dropped for the check, so readers and sessions never wait on the network;
    // stopping_ lets the destructor cut the check short.
    const Availability seen = server_.check(&stopping_);
    lock.lock();
    // The result of a check ended by the destructor is discarded, not stored.
    if (stopping_) return;
    known_ = seen;
  } while (waitForNextCheck(lock));
}

// When the wait times out while an answer is running, a new interval starts from now. Example: the
// model is available, so the interval is 10 s; if an answer is still running at 10 s, the check
// moves to 10 s later. A failed answer sets checkRequested_, which checks at once.
bool WatchedModelServer::waitForNextCheck(std::unique_lock<std::mutex>& lock) {
  const auto interval = [&] { return known_.available ? intervals_.whileAvailable : intervals_.whileUnavailable; };
  auto due = Clock::now() + interval();
  for (;;) {
    wake_.wait_until(lock, due, [&] { return stopping_ || checkRequested_; });
    if (stopping_) return false;
    if (checkRequested_ || answering_ == 0) return true;
    due = Clock::now() + interval();
  }
}

}  // namespace lm
