/*
 * Tests NotificationCenter. Observers of a name are called in the order they were added and
 * receive the post's userInfo. An observer bound to an owner drops out once the owner is gone. A
 * sender filter limits an observer to posts from that one sender. Observers may remove others or
 * themselves, add observers, or post while a post is under way.
 */
#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

class NotificationCenterTest : public ::testing::Test {
 protected:
  NotificationHandler record(std::string who) {
    return [this, who](const Notification& n) { calls.push_back(who + ":" + n.name); };
  }

  NotificationCenter centre;
  std::vector<std::string> calls;
};

TEST_F(NotificationCenterTest, CallsObserversOfThatNameInRegistrationOrder) {
  centre.addObserver("route", record("a"));
  centre.addObserver("other", record("x"));
  centre.addObserver("route", record("b"));
  int volume = 0;
  // userInfo holds std::any values, so the handler must cast to the exact type that was posted,
  // int here.
  centre.addObserver("route", [&](const Notification& n) { volume = std::any_cast<int>(n.userInfo.at("volume")); });

  centre.post("route", {{"volume", 7}});
  EXPECT_EQ(calls, (std::vector<std::string>{"a:route", "b:route"}));
  EXPECT_EQ(volume, 7);
}

TEST_F(NotificationCenterTest, OwnedObserverGoesAwayWithItsOwner) {
  auto owner = std::make_shared<int>(0);
  auto captured = std::make_shared<int>(0);
  // Once the owner is reset, the next post delivers nothing and the handler is released, so
  // captured drops back to a single owner.
  centre.addObserver("tick", owner, [captured](const Notification&) { ++*captured; });

  centre.post("tick");
  EXPECT_EQ(*captured, 1);
  owner.reset();
  centre.post("tick");
  EXPECT_EQ(*captured, 1);
  EXPECT_EQ(captured.use_count(), 1) << "the observer should have removed itself and released its handler";
}

TEST_F(NotificationCenterTest, AnObserverOfOneSenderHearsOnlyThatSender) {
  auto owner = std::make_shared<int>(0);
  const int engineA = 0, engineB = 0;
  // The filter compares sender addresses, so engineA and engineB differ even though both hold 0. A
  // post with no sender reaches only the unfiltered observer.
  centre.addObserver("changed", owner, record("a-only"), &engineA);
  centre.addObserver("changed", owner, record("any"));

  centre.post("changed", {}, &engineA);
  centre.post("changed", {}, &engineB);
  centre.post("changed");
  EXPECT_EQ(calls, (std::vector<std::string>{"a-only:changed", "any:changed", "any:changed", "any:changed"}));
}

TEST_F(NotificationCenterTest, ObserversMayRemoveOthersAndThemselvesDuringAPost) {
  ObserverToken second{};
  ObserverToken first = centre.addObserver("go", [&](const Notification& n) {
    calls.push_back("first:" + n.name);
    centre.removeObserver(second);
    // Removing second mid-post keeps it from running even in this post. Removing itself means the
    // second post reaches only third.
    centre.removeObserver(first);
  });
  second = centre.addObserver("go", record("second"));
  centre.addObserver("go", record("third"));

  centre.post("go");
  centre.post("go");
  EXPECT_EQ(calls, (std::vector<std::string>{"first:go", "third:go", "third:go"}));
}

TEST_F(NotificationCenterTest, ObserversMayPostAndAddObservers) {
  centre.addObserver("outer", [&](const Notification&) {
    // An observer added during a post is not called by that post, only by later ones. The nested
    // post finishes inside the outer handler.
    centre.addObserver("outer", record("added during post"));
    centre.post("inner");
  });
  centre.addObserver("inner", record("nested"));

  centre.post("outer");
  EXPECT_EQ(calls, (std::vector<std::string>{"nested:inner"}));
  calls.clear();
  centre.post("outer");
  EXPECT_EQ(calls, (std::vector<std::string>{"nested:inner", "added during post:outer"}));
}

}  // namespace
}  // namespace platform
