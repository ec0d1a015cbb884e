// Traps every allocation and free made while the engine renders: the device
// thread must do neither, whatever the players are doing.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "audio/graph/realtime_scope.h"
#include "tests/audio/graph/engine_fixture.h"

namespace {
std::atomic<int> gRealtimeAllocations{0};
std::atomic<int> gRealtimeFrees{0};
}  // namespace

void* operator new(std::size_t size) {
  if (audio::inRealtimeContext()) gRealtimeAllocations.fetch_add(1);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p && audio::inRealtimeContext()) gRealtimeFrees.fetch_add(1);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace audio::testing {
namespace {

TEST(RealtimeSafety, RenderingNeitherAllocatesNorFrees) {
  ManualEngine e(48000, 256, 512);
  e.engine->inputNode().installTap(0, 1024, std::nullopt, [](const PCMBuffer&, const AudioTime&) {});
  ASSERT_TRUE(e.engine->start());
  auto a = e.addPlayer();
  auto b = e.addPlayer(2);
  a->play();
  b->play();
  b->scheduleBuffer(makeBuffer(std::vector<float>(300, 0.1f)), std::nullopt, true);
  e.step(256);
  // Items that start, overlap, finish late, or are dropped by stop and by
  // the voice limit: each one's last reference leaves the device thread.
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 80; ++i) {
      const auto at = e.device->hostTimeForFrame(e.device->framesRendered() + 64 * i - 2000);
      a->scheduleBuffer(makeBuffer(std::vector<float>(700, 0.01f)), AudioTime::fromHost(at));
    }
    b->scheduleBuffer(makeBuffer(std::vector<float>(100, 0.2f)));
    e.step(2048);
    if (round % 5 == 4) {
      a->stop();
      a->play();
    }
  }
  e.engine->stop();
  EXPECT_EQ(gRealtimeAllocations.load(), 0);
  EXPECT_EQ(gRealtimeFrees.load(), 0);
}

}  // namespace
}  // namespace audio::testing
