#pragma once
// A model server whose availability is known without asking it. A thread of
// its own checks at start, again after each failed answer, and at intervals:
// often while the model cannot be used, seldom while it can, and not while
// an answer is being written (a server busy answering may be slow to list
// its models, and the answer itself tells whether the model works). Every
// fresh read and every answer also updates what is known. The JavaScript
// thread reads the last state and never waits on the network.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "modules/quenlow-intelligence/model_server_backend.h"

namespace lm {

struct WatchIntervals {
  std::chrono::milliseconds whileAvailable{std::chrono::seconds(10)};
  std::chrono::milliseconds whileUnavailable{std::chrono::seconds(2)};
};

// Owned through a shared_ptr (its sessions report back through a weak link).
class WatchedModelServer : public Backend, public std::enable_shared_from_this<WatchedModelServer> {
 public:
  WatchedModelServer(LoopbackEndpoint endpoint, ModelServerTimeouts timeouts = {}, WatchIntervals intervals = {});
  // Ends a check in progress and joins the watching thread.
  ~WatchedModelServer() override;
  WatchedModelServer(const WatchedModelServer&) = delete;
  WatchedModelServer& operator=(const WatchedModelServer&) = delete;

  Availability availability() override;
  // Until the first check has answered, the model counts as not ready yet.
  Availability lastKnownAvailability() override;
  std::unique_ptr<Session> makeSession(std::string instructions) override;

  // From a session: an answer starts, and how it ended.
  void answerStarted();
  void answerEnded(bool answered);

 private:
  void watch();
  // False when stopping.
  bool waitForNextCheck(std::unique_lock<std::mutex>& lock);
  void learn(Availability availability);

  ModelServerBackend server_;
  WatchIntervals intervals_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Availability known_{false, Reason::ModelNotReady};
  bool checkRequested_ = false;
  int answering_ = 0;
  std::atomic<bool> stopping_{false};  // also ends a check in progress
  std::thread thread_;
};

}  // namespace lm
