#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/dispatch.h"
#include "platform/manual_queue.h"

namespace platform {
namespace {

TEST(GlobalQueue, RunsItemsAtTheSameTime) {
  // The first item can only finish once the second has started, which a
  // queue that ran one item at a time would never allow.
  std::promise<void> secondStarted;
  std::promise<void> firstFinished;
  globalQueue().post([&] {
    secondStarted.get_future().wait();
    firstFinished.set_value();
  });
  globalQueue().post([&] { secondStarted.set_value(); });
  firstFinished.get_future().wait();
}

TEST(MainQueue, DefaultLoopThreadCanBeReplacedAndRestored) {
  std::promise<std::thread::id> ranOn;
  mainQueue().post([&] { ranOn.set_value(std::this_thread::get_id()); });
  EXPECT_NE(ranOn.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(mainQueue().label(), "main");

  auto manual = ManualQueue::make("host loop");
  installMainQueue(manual);
  bool ran = false;
  mainQueue().post([&] { ran = mainQueue().isCurrent(); });
  EXPECT_FALSE(ran);
  manual->runDue();
  EXPECT_TRUE(ran);
  EXPECT_EQ(mainQueue().label(), "main");

  installMainQueue(nullptr);
  bool synced = false;
  mainQueue().sync([&] { synced = mainQueue().isCurrent(); });
  EXPECT_TRUE(synced);
  EXPECT_EQ(manual->pending(), 0u);
}

}  // namespace
}  // namespace platform
