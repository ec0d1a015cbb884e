/*
 * Tests ManualQueue, whose clock moves only when the test moves it. Work runs by deadline and then
 * by posting order. Work posted by running work runs within the same advance if it falls due.
 * runDue runs only what is due now. A stall pushes the clock forward, and isCurrent holds only
 * inside the queue's own work.
 */
#include "platform/manual_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

struct Ran {
  std::string name;
  Duration at;
  bool operator==(const Ran&) const = default;
};

class ManualQueueTest : public ::testing::Test {
 protected:
  // Returns work that logs its name together with the queue clock at the moment it runs.
  Work record(std::string name) {
    return [this, name] { ran.push_back({name, queue->now()}); };
  }

  std::shared_ptr<ManualQueue> queue = ManualQueue::make();
  std::vector<Ran> ran;
};

TEST_F(ManualQueueTest, RunsByDeadlineThenPostingOrderAtEachDeadline) {
  queue->postAfter(2s, record("late-1"));
  queue->post(record("now-1"));
  queue->postAfter(1s, record("soon"));
  queue->postAfter(2s, record("late-2"));
  queue->post(record("now-2"));
  // A negative delay is treated as zero, so this item runs with the immediate work, after it in
  // posting order.
  queue->postAfter(-5s, record("negative delay is now"));

  // By 1500ms the three immediate items and the 1s item have run, and the two 2s items are still
  // pending.
  queue->advance(1500ms);
  EXPECT_EQ(ran, (std::vector<Ran>{{"now-1", 0s}, {"now-2", 0s}, {"negative delay is now", 0s}, {"soon", 1s}}));
  EXPECT_EQ(queue->now(), 1500ms);
  EXPECT_EQ(queue->pending(), 2u);

  ran.clear();
  queue->advance(500ms);
  EXPECT_EQ(ran, (std::vector<Ran>{{"late-1", 2s}, {"late-2", 2s}}));
  EXPECT_EQ(queue->pending(), 0u);
}

TEST_F(ManualQueueTest, WorkPostedByWorkRunsWhenDueWithinTheSpan) {
  queue->postAfter(1s, [this] {
    queue->post(record("posted now"));
    queue->postAfter(1s, record("posted +1s"));
    queue->postAfter(5s, record("posted +5s"));
  });

  // The outer work runs at 1s, so what it posts falls due at 1s, 2s and 6s. Only the first two are
  // due by 3s.
  queue->advance(3s);
  EXPECT_EQ(ran, (std::vector<Ran>{{"posted now", 1s}, {"posted +1s", 2s}}));
  EXPECT_EQ(queue->now(), 3s);
  EXPECT_EQ(queue->pending(), 1u);
}

TEST_F(ManualQueueTest, RunDueRunsOnlyWhatIsDueAndKeepsTheClock) {
  queue->post([this] { queue->post(record("chained")); });
  queue->postAfter(1ns, record("not yet"));

  // The outer work and the work it posts both run, counted as 2. The 1ns item waits because runDue
  // never moves the clock.
  EXPECT_EQ(queue->runDue(), 2u);
  EXPECT_EQ(ran, (std::vector<Ran>{{"chained", 0s}}));
  EXPECT_EQ(queue->now(), 0s);
  EXPECT_EQ(queue->runDue(), 0u);
}

TEST_F(ManualQueueTest, StalledWorkMakesLaterWorkRunLate) {
  queue->post([this] { queue->stall(3s); });
  queue->postAfter(1s, record("due during the stall"));

  // The stall moves the clock to 3s, so the item due at 1s runs at 3s. The clock ends at 3s, not
  // 2s.
  queue->advance(2s);
  EXPECT_EQ(ran, (std::vector<Ran>{{"due during the stall", 3s}}));
  EXPECT_EQ(queue->now(), 3s);
}

TEST_F(ManualQueueTest, IsCurrentOnlyWhileRunningItsWork) {
  std::vector<bool> seen;
  const auto probe = [&] { seen.push_back(queue->isCurrent()); };
  auto other = ManualQueue::make("other");

  EXPECT_FALSE(queue->isCurrent());
  queue->sync(probe);
  queue->post(probe);
  queue->runDue();
  // Inside another queue's sync this queue is not current. Back in its own work it is current
  // again.
  queue->post([&] { other->sync([&] { seen.push_back(queue->isCurrent()); }); probe(); });
  queue->runDue();

  EXPECT_EQ(seen, (std::vector<bool>{true, true, false, true}));
  EXPECT_FALSE(queue->isCurrent());
}

}  // namespace
}  // namespace platform
