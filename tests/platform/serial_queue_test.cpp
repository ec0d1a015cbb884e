#include <pthread.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/dispatch.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Fulfils a promise when the last copy of the work that carries it is
// destroyed, which shows that a queue let go of that work.
struct ReleaseSignal {
  std::promise<void> released;
  ~ReleaseSignal() { released.set_value(); }
};

TEST(SerialQueue, RunsPostsInOrderAndDelayedWorkByDeadline) {
  auto queue = makeSerialQueue("order");
  std::vector<int> order;
  std::promise<void> gate;
  std::promise<void> done;
  queue->post([&] { gate.get_future().wait(); });  // nothing runs until all is queued
  for (int i = 0; i < 1000; ++i) queue->post([&, i] { order.push_back(i); });
  // Posted later but due sooner: deadline order wins over posting order.
  queue->postAfter(60ms, [&] {
    order.push_back(1001);
    done.set_value();
  });
  queue->postAfter(30ms, [&] { order.push_back(1000); });
  gate.set_value();
  done.get_future().wait();

  ASSERT_EQ(order.size(), 1002u);
  for (int i = 0; i < 1002; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, SyncWaitsForTheWorkAndRunsInlineOnItsOwnQueue) {
  auto queue = makeSerialQueue("sync");
  std::vector<std::string> steps;
  queue->sync([&] {
    steps.push_back("outer");
    queue->sync([&] { steps.push_back("inner, inline"); });
    steps.push_back(queue->isCurrent() ? "on queue" : "off queue");
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner, inline", "on queue"}));
  EXPECT_FALSE(queue->isCurrent());
  EXPECT_THROW(queue->sync([] { throw std::runtime_error("from the queue"); }), std::runtime_error);
}

TEST(SerialQueue, ThreadCarriesTheLabelCutToFifteenBytes) {
  auto queue = makeSerialQueue("arbelune.audio.engine");
  char name[16] = {};
  queue->sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  EXPECT_STREQ(name, "arbelune.audio.");
  EXPECT_EQ(queue->label(), "arbelune.audio.engine");
}

TEST(SerialQueue, DestroyedElsewhereItRunsQueuedWorkAndDropsFutureWork) {
  auto queue = makeSerialQueue("drain");
  auto signal = std::make_shared<ReleaseSignal>();
  auto dropped = signal->released.get_future();
  int ran = 0;
  std::promise<void> gate;
  queue->post([&] { gate.get_future().wait(); });
  for (int i = 0; i < 100; ++i) queue->post([&] { ++ran; });
  queue->postAfter(1h, [signal] {});
  signal.reset();
  gate.set_value();

  queue.reset();  // joins: everything it ran happened before this returns
  EXPECT_EQ(ran, 100);
  EXPECT_EQ(dropped.wait_for(0s), std::future_status::ready);
}

TEST(SerialQueue, DestroyedFromItsOwnBlockItFinishesWithoutJoiningItself) {
  auto queue = makeSerialQueue("self");
  std::promise<void> gate;
  std::vector<std::string> steps;
  auto signal = std::make_shared<ReleaseSignal>();
  auto finished = signal->released.get_future();

  queue->post([&, last = queue]() mutable {
    gate.get_future().wait();
    last.reset();  // the queue's last handle goes here, on the queue's thread
    steps.push_back("dropped the last handle");
  });
  queue->post([&] { steps.push_back("queued after it"); });
  queue->postAfter(1h, [signal] {});
  signal.reset();
  queue.reset();
  gate.set_value();

  finished.wait();  // the undue work is dropped once the queued work is done
  EXPECT_EQ(steps, (std::vector<std::string>{"dropped the last handle", "queued after it"}));
}

}  // namespace
}  // namespace platform
