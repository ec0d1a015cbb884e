/*
 * Checks the settlement rules of nm::Promise. Deliveries records what a promise's callback
 * receives under a mutex. The tests show that copies share one state, that only the first
 * settlement across threads is delivered, that dropping the last unsettled copy rejects with
 * E_NOT_SETTLED, and that resolve carries a value or null.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "modules/framework/nm.h"

namespace {

// Records what the host would receive.
struct Deliveries {
  // The callback may run on any racer thread, so pushes are serialized.
  std::mutex mutex;
  std::vector<nm::Settlement> received;

  nm::Promise promise() {
    return nm::Promise([this](nm::Settlement s) {
      std::lock_guard lock(mutex);
      received.push_back(std::move(s));
    });
  }
};

TEST(Promise, FirstSettlementWinsAcrossThreads) {
  Deliveries d;
  {
    nm::Promise p = d.promise();
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i) {
      // Each thread captures its own copy; all copies share one settlement state.
      racers.emplace_back([p, i] {
        if (i % 2) {
          p.resolve(i);
        } else {
          p.reject("E_" + std::to_string(i), "lost");
        }
      });
    }
    for (auto& t : racers) t.join();
    EXPECT_TRUE(p.settled());
  }
  // The copies are destroyed already settled, so no extra delivery appears.
  ASSERT_EQ(d.received.size(), 1u);  // and dropping the copies adds no E_NOT_SETTLED
}

TEST(Promise, LastCopyDroppedUnsettledRejects) {
  Deliveries d;
  std::optional<nm::Promise> kept;
  {
    nm::Promise p = d.promise();
    // While kept lives, the shared state stays unsettled and nothing is delivered.
    kept = p;
  }
  EXPECT_TRUE(d.received.empty()) << "a copy is still alive";
  kept.reset();
  ASSERT_EQ(d.received.size(), 1u);
  EXPECT_FALSE(d.received[0].fulfilled);
  EXPECT_EQ(d.received[0].code, "E_NOT_SETTLED");
}

TEST(Promise, ResolveCarriesTheValueAndDefaultsToNull) {
  Deliveries d;
  // Each promise() call yields a separate temporary that is settled before it is destroyed, so no
  // rejection follows.
  d.promise().resolve(nm::Object{{"ok", true}});
  d.promise().resolve();
  ASSERT_EQ(d.received.size(), 2u);
  EXPECT_TRUE(d.received[0].fulfilled);
  EXPECT_EQ(d.received[0].value, nm::Value(nm::Object{{"ok", true}}));
  EXPECT_TRUE(d.received[1].value.isNull());
}

}  // namespace
