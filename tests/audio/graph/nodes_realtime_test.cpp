// Traps every C allocation and free made while the engine renders, through
// the sampler, the reverb and the time-pitch node: FluidSynth and Rubber Band
// allocate with malloc, so replacing operator new alone would miss them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "audio/graph/realtime_scope.h"
#include "audio/graph/reverb_node.h"
#include "audio/graph/sampler_node.h"
#include "audio/graph/time_pitch_node.h"
#include "tests/audio/graph/engine_fixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// With 0 the C allocator functions below are not defined and the test skips itself.
#define ARBELUNE_ALLOCATOR_TRAP 0  // the sanitizers own malloc
#else
#define ARBELUNE_ALLOCATOR_TRAP 1
#endif

namespace {
// Incremented only while inRealtimeContext() is true, so setup and teardown on the test thread are
// not counted.
std::atomic<int> gRealtimeAllocations{0};
std::atomic<int> gRealtimeFrees{0};
}  // namespace

#if ARBELUNE_ALLOCATOR_TRAP
extern "C" {
// glibc's own allocator entry points, declared so that the replacements can forward to them
// without calling themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

// Each replacement counts the call when made from the render context and then forwards it
// unchanged, whatever the size.
void* malloc(size_t size) {
  if (audio::inRealtimeContext()) gRealtimeAllocations.fetch_add(1);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  if (audio::inRealtimeContext()) gRealtimeAllocations.fetch_add(1);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  if (audio::inRealtimeContext()) gRealtimeAllocations.fetch_add(1);
  return __libc_realloc(p, size);
}
// Forwards through __libc_memalign and reports a null result as ENOMEM.
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (audio::inRealtimeContext()) gRealtimeAllocations.fetch_add(1);
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : ENOMEM;
}
void* aligned_alloc(size_t alignment, size_t size) {
  if (audio::inRealtimeContext()) gRealtimeAllocations.fetch_add(1);
  return __libc_memalign(alignment, size);
}
// free(nullptr) is not counted, since it releases nothing.
void free(void* p) {
  if (p && audio::inRealtimeContext()) gRealtimeFrees.fetch_add(1);
  __libc_free(p);
}
}
#endif

namespace audio::testing {
namespace {

constexpr double kRate = 48000;
// Must be installed at this path, or the load assertion below fails.
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

TEST(NodesRealtimeSafety, RenderingNeitherAllocatesNorFrees) {
  // Checked at run time so that the test is still built and listed under sanitizers.
  if (!ARBELUNE_ALLOCATOR_TRAP) GTEST_SKIP() << "allocator trap is off under sanitizers";
  ManualEngine e(kRate, 256);
  ASSERT_TRUE(e.engine->start());
  auto sampler = std::make_shared<SamplerNode>();
  auto reverb = std::make_shared<ReverbNode>();
  auto player = std::make_shared<PlayerNode>();
  auto timePitch = std::make_shared<TimePitchNode>();
  for (const auto& n : std::initializer_list<std::shared_ptr<AudioNode>>{sampler, reverb, player, timePitch}) {
    e.engine->attach(n);
  }
  // Two independent chains, sampler → reverb and player → time-pitch, both mixed into the main
  // mixer.
  e.engine->connect(*sampler, *reverb, AudioFormat::stereo(kRate));
  e.engine->connect(*reverb, e.engine->mainMixerNode(), AudioFormat::stereo(kRate));
  e.engine->connect(*player, *timePitch, AudioFormat::stereo(kRate));
  e.engine->connect(*timePitch, e.engine->mainMixerNode(), AudioFormat::stereo(kRate));
  ASSERT_TRUE(sampler->loadSoundBankInstrument(kSoundFont, 0, SamplerNode::kMelodicBankMSB, 0));
  reverb->setWetDryMix(18);
  player->play();

  // A fixed seed makes every run send the same sequence of notes and parameters.
  std::mt19937 rng(11);
  // Cents are drawn in ±2400; the tuning call divides them by 10, giving ±240.
  std::uniform_int_distribution<int> note(36, 96), cents(-2400, 2400);
  std::uniform_real_distribution<float> rate(0.1f, 4.0f);
  auto loop = PCMBuffer::make(AudioFormat::stereo(kRate), 9000);
  for (uint32_t i = 0; i < 9000; ++i) loop->channel(0)[i] = loop->channel(1)[i] = std::sin(i * 0.03f) * 0.3f;
  loop->setFrameLength(9000);
  player->scheduleBuffer(loop, std::nullopt, true);

  for (int round = 0; round < 60; ++round) {
    // Six notes per round. Controller 64 alternates between 127 and 0 from one round to the next.
    for (int k = 0; k < 6; ++k) sampler->startNote(static_cast<uint8_t>(note(rng)), 90);
    sampler->sendController(64, round % 2 ? 127 : 0);
    sampler->setGlobalTuningCents(static_cast<float>(cents(rng)) / 10);
    sampler->setMasterGainDb(static_cast<float>(round % 7) - 3);
    // Program changes on rounds 3, 13, 23 and so on; controller 123 on rounds 6, 16, 26 and so on.
    if (round % 10 == 3) sampler->sendProgramChange(static_cast<uint8_t>(round));
    if (round % 10 == 6) sampler->sendController(123, 0);
    timePitch->setRate(rate(rng));
    timePitch->setPitchCents(static_cast<float>(cents(rng)));
    // A time-pitch reset on rounds 14, 29, 44 and 59.
    if (round % 15 == 14) timePitch->reset();
    // Cycles through preset values 0 to 12.
    reverb->loadFactoryPreset(static_cast<ReverbNode::Preset>(round % 13));
    // 2048 frames per round, eight 256-frame blocks, so each parameter change is rendered across
    // several cycles.
    e.step(2048);
  }
  // A different file while rendering: built here, swapped in by the renderer,
  // the old synth handed back to this thread to free.
  ASSERT_TRUE(sampler->loadSoundBankInstrument("/usr/share/sounds/sf2/default-GM.sf2", 0,
                                               SamplerNode::kMelodicBankMSB, 0));
  // A note that the newly swapped synth has to render.
  sampler->startNote(60, 100);
  e.step(4096);
  // Swaps back to the first font, so the synth built by the previous load is replaced and released
  // as well.
  ASSERT_TRUE(sampler->loadSoundBankInstrument(kSoundFont, 0, SamplerNode::kMelodicBankMSB, 0));
  e.step(4096);
  // Stopped before the counters are read, so no render can run while they are checked.
  e.engine->stop();
  EXPECT_EQ(gRealtimeAllocations.load(), 0);
  EXPECT_EQ(gRealtimeFrees.load(), 0);
}

}  // namespace
}  // namespace audio::testing
