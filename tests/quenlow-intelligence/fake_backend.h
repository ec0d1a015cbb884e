#pragma once
// A scripted language model: availability answers taken in turn (the last
// one repeats), optionally a known state apart from them, a record of every
// session and prompt, replies that name what the session saw, an optional
// failure, and a gate that holds replies.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modules/quenlow-intelligence/language_model.h"

class FakeBackend : public lm::Backend {
 public:
  struct Exchange {
    std::string instructions;
    std::vector<std::string> prompts;  // every prompt this session was asked
    lm::GenerationOptions options;
  };

  explicit FakeBackend(std::vector<lm::Availability> script = {{true, lm::Reason::Other}})
      : script_(script.begin(), script.end()) {}

  lm::Availability availability() override {
    std::lock_guard lock(mutex_);
    ++availabilityReads_;
    const lm::Availability next = script_.front();
    if (script_.size() > 1) script_.pop_front();
    return next;
  }

  // Without knowOnly(), the last known state is a fresh read, as for an instant model.
  lm::Availability lastKnownAvailability() override {
    {
      std::lock_guard lock(mutex_);
      if (known_) return *known_;
    }
    return availability();
  }
  // The state known without reading, as a backend that watches a server keeps it.
  void knowOnly(lm::Availability known) {
    std::lock_guard lock(mutex_);
    known_ = known;
  }

  std::unique_ptr<lm::Session> makeSession(std::string instructions) override {
    std::lock_guard lock(mutex_);
    exchanges_.push_back({std::move(instructions), {}, {}});
    return std::make_unique<FakeSession>(*this, exchanges_.size() - 1);
  }

  void failWith(std::string description) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(description);
  }
  void holdReplies() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void releaseReplies() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  // Waits until `count` sessions are inside respond().
  void awaitWaiting(size_t count) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return waiting_ >= count; });
  }

  int availabilityReads() const {
    std::lock_guard lock(mutex_);
    return availabilityReads_;
  }
  std::vector<Exchange> exchanges() const {
    std::lock_guard lock(mutex_);
    return {exchanges_.begin(), exchanges_.end()};
  }

 private:
  class FakeSession : public lm::Session {
   public:
    FakeSession(FakeBackend& backend, size_t index) : backend_(backend), index_(index) {}
    std::string respond(std::string_view prompt, const lm::GenerationOptions& options) override {
      return backend_.respond(index_, std::string(prompt), options);
    }

   private:
    FakeBackend& backend_;
    size_t index_;
  };

  // The reply lists every prompt the session has seen, so a shared history would show.
  std::string respond(size_t index, std::string prompt, const lm::GenerationOptions& options) {
    std::unique_lock lock(mutex_);
    Exchange& exchange = exchanges_[index];
    exchange.prompts.push_back(std::move(prompt));
    exchange.options = options;
    ++waiting_;
    released_.notify_all();
    released_.wait(lock, [&] { return !held_; });
    --waiting_;
    if (failure_) throw lm::Error(*failure_);
    std::string reply = "[" + exchange.instructions + "]";
    for (const auto& p : exchange.prompts) reply += " " + p;
    return reply;
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::deque<lm::Availability> script_;
  std::deque<Exchange> exchanges_;  // deque: sessions keep their index while others are added
  std::optional<std::string> failure_;
  std::optional<lm::Availability> known_;
  bool held_ = false;
  size_t waiting_ = 0;
  int availabilityReads_ = 0;
};
