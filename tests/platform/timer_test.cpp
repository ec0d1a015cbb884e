/*
 * Tests TimerSource on a ManualQueue, whose clock moves only through advance and stall, so firing
 * times are exact; the last test uses a real serial queue. Each timer comes from makeTimer, gets a
 * handler and a schedule(start, interval, third duration), and fires only after resume().
 * Cancelling, or dropping the last handle, takes its deadline off the queue, which pending()
 * shows.
 */
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "platform/dispatch.h"
#include "platform/manual_queue.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

class TimerTest : public ::testing::Test {
 protected:
  // The handler records the queue clock at each firing in firedAt.
  std::shared_ptr<TimerSource> startTimer(Duration start, Duration interval) {
    auto timer = queue->makeTimer();
    timer->setHandler([this] { firedAt.push_back(queue->now()); });
    timer->schedule(start, interval, 1ms);
    timer->resume();
    return timer;
  }

  // Loops replace this queue with a fresh one so each case starts its clock at zero.
  std::shared_ptr<ManualQueue> queue = ManualQueue::make();
  std::vector<Duration> firedAt;
};

struct Cadence {
  Duration start;
  Duration interval;
  Duration span;
  std::vector<Duration> firedAt;
};

TEST_F(TimerTest, FiresAtStartThenEveryInterval) {
  // For example {1s, 2s, 6s} fires at 1s, 3s and 5s; the next, at 7s, lies past the span. With
  // {2s, 1s, 1999ms} the first deadline is after the span, so nothing fires.
  const std::vector<Cadence> cases = {
      {1s, 2s, 6s, {1s, 3s, 5s}},
      {0s, 1s, 2500ms, {0s, 1s, 2s}},
      {500ms, 0s, 10s, {500ms}},     // no interval: once
      {2s, 1s, 1999ms, {}},
  };
  for (const auto& c : cases) {
    queue = ManualQueue::make();
    firedAt.clear();
    // Subtracting the same 7s afterwards shows the start offset counts from resume.
    queue->advance(7s);  // the first deadline counts from resume(), not from creation
    auto timer = startTimer(c.start, c.interval);
    queue->advance(c.span);
    std::vector<Duration> relative;
    for (auto at : firedAt) relative.push_back(at - 7s);
    EXPECT_EQ(relative, c.firedAt) << "start " << c.start.count() << " interval " << c.interval.count();
  }
}

TEST_F(TimerTest, BusyQueueGetsOneLateFiringThenAFullInterval) {
  struct Stall {
    const char* what;
    bool inHandler;
    std::vector<Duration> firedAt;
  };
  // Missed deadlines give one late firing, and the next comes a full interval after it. Busy from
  // 2s to 7s: the 3s and 5s deadlines collapse into 7s, then 9s. A 5s stall in the 1s firing
  // leaves the clock at 6s, so it fires at 6s, 8s and 10s.
  const std::vector<Stall> cases = {
      {"other work busy from 2s to 7s", false, {1s, 7s, 9s}},
      {"first firing takes 5s", true, {1s, 6s, 8s, 10s}},
  };
  for (const auto& c : cases) {
    queue = ManualQueue::make();
    firedAt.clear();
    auto timer = queue->makeTimer();
    timer->setHandler([&] {
      firedAt.push_back(queue->now());
      if (c.inHandler && firedAt.size() == 1) queue->stall(5s);
    });
    timer->schedule(1s, 2s, 0s);
    timer->resume();
    // Posted for 2s, so the stall begins after the first firing at 1s.
    if (!c.inHandler) queue->postAfter(2s, [this] { queue->stall(5s); });

    queue->advance(10s);
    EXPECT_EQ(firedAt, c.firedAt) << c.what;
  }
}

// The second firing, at 2s, cancels; pending() at zero shows no later deadline stays queued.
TEST_F(TimerTest, CancelFromTheHandlerStopsItAtOnce) {
  auto timer = queue->makeTimer();
  int fired = 0;
  timer->setHandler([&] {
    if (++fired == 2) timer->cancel();
  });
  timer->schedule(1s, 1s, 0s);
  timer->resume();

  queue->advance(10s);
  EXPECT_EQ(fired, 2);
  EXPECT_TRUE(timer->isCancelled());
  EXPECT_EQ(queue->pending(), 0u);
}

TEST_F(TimerTest, DroppingTheLastHandleCancelsAndReleasesTheHandler) {
  auto owner = std::make_shared<int>(0);
  auto timer = queue->makeTimer();
  timer->setHandler([owner] { ++*owner; });
  timer->schedule(1s, 1s, 0s);
  timer->resume();
  // After one firing the 2s deadline is queued.
  queue->advance(1s);
  EXPECT_EQ(queue->pending(), 1u);

  // Releasing the handle cancels the timer and frees the handler's copy of owner, bringing
  // use_count back to 1.
  timer.reset();
  EXPECT_EQ(queue->pending(), 0u);
  EXPECT_EQ(owner.use_count(), 1);
  queue->advance(5s);
  EXPECT_EQ(*owner, 1);
}

TEST_F(TimerTest, RescheduleReplacesTheArmedDeadline) {
  auto timer = startTimer(1s, 1s);
  queue->advance(1500ms);
  // At 1.5s the new start of 3s sets the next firing to 4.5s; the old 2s deadline never fires.
  timer->schedule(3s, 1s, 0s);

  queue->advance(4s);
  EXPECT_EQ(firedAt, (std::vector<Duration>{1s, 4500ms, 5500ms}));
  // The one pending item is the 6.5s deadline.
  EXPECT_EQ(queue->pending(), 1u);
}

TEST_F(TimerTest, NothingFiresBeforeResumeOrAfterCancel) {
  auto timer = queue->makeTimer();
  timer->setHandler([this] { firedAt.push_back(queue->now()); });
  timer->schedule(0s, 1s, 0s);
  // Even with a zero start, no deadline is queued before resume.
  queue->advance(3s);
  EXPECT_EQ(queue->pending(), 0u);

  timer->cancel();
  // A cancelled timer stays stopped after resume.
  timer->resume();
  queue->advance(3s);
  EXPECT_TRUE(firedAt.empty());
}

// On a real serial queue, isCurrent checks that every firing runs on that queue.
TEST(SerialQueueTimer, HandlerRunsOnTheQueueUntilCancelled) {
  auto queue = makeSerialQueue("timer");
  auto timer = queue->makeTimer();
  std::promise<void> cancelled;
  int fired = 0;
  bool alwaysOnQueue = true;
  timer->setHandler([&] {
    alwaysOnQueue = alwaysOnQueue && queue->isCurrent();
    if (++fired == 3) {
      timer->cancel();
      cancelled.set_value();
    }
  });
  timer->schedule(0s, 1ms, 0s);
  timer->resume();
  // Waits for the third firing, which cancels.
  cancelled.get_future().wait();
  queue->sync([] {});  // orders the handler's writes before the checks

  EXPECT_EQ(fired, 3);
  EXPECT_TRUE(alwaysOnQueue);
}

}  // namespace
}  // namespace platform
