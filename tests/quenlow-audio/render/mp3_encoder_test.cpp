// The MP3 writer on its own: empty blocks, calls after finishing, the byte
// buffer, and a flush that cannot reach the disk.

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <vector>

#include "modules/quenlow-audio/render/mp3_encoder.h"
#include "tests/quenlow-audio/render/backing_render_fixtures.h"

namespace zvtest {
namespace {

// Returns the file's size in bytes, or -1 when stat cannot read it.
off_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(ZVMp3Encoder, EncodesBlocksAndRefusesCallsAfterFinish) {
  const std::string path = renderTempPath("enc.mp3");
  auto encoder = ZVMp3Encoder::create(path, 44100, 2, 192);
  ASSERT_TRUE(encoder);
  std::vector<float> left(4096), right(4096);
  for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = 0.5f * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 44100);
  // A zero-frame block succeeds without touching the byte buffer, so its size stays 0.
  EXPECT_TRUE(encoder->encode(left.data(), right.data(), 0));
  EXPECT_EQ(encoder->bufferSize(), 0);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(encoder->encode(left.data(), right.data(), 4096));
  EXPECT_EQ(encoder->bufferSize(), 12320);  // grown once, to the worst case of a full block
  EXPECT_TRUE(encoder->finish());
  // Once finish has run, every later encode fails, even one with zero frames, and a second finish
  // fails too.
  EXPECT_FALSE(encoder->encode(left.data(), right.data(), 4096));
  EXPECT_FALSE(encoder->encode(left.data(), right.data(), 0));
  EXPECT_FALSE(encoder->finish());
  // Only the twenty full blocks reach the file: 20 × 4096 = 81920 frames, since the zero-frame
  // call added none.
  EXPECT_EQ(decodeAll(path).length, 20 * 4096);
}

TEST(ZVMp3Encoder, RefusesUnwritablePathsAndKeepsMonoMono) {
  EXPECT_FALSE(ZVMp3Encoder::create(renderTempPath("no-such-dir/x.mp3"), 44100, 2, 192));
  auto mono = ZVMp3Encoder::create(renderTempPath("mono.mp3"), 44100, 1, 128);
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->channels(), 1);
}

TEST(ZVMp3Encoder, FinishReportsAFlushThatCannotBeWritten) {
  const std::string path = renderTempPath("full.mp3");
  auto encoder = ZVMp3Encoder::create(path, 44100, 2, 192);
  ASSERT_TRUE(encoder);
  std::vector<float> tone(44100);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 44100);
  ASSERT_TRUE(encoder->encode(tone.data(), tone.data(), 44100));
  // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
  // process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit atSize = saved;
  // The limit sits at the file's current size, so any byte that finish flushes goes past it.
  atSize.rlim_cur = static_cast<rlim_t>(fileSize(path));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &atSize), 0);
  const bool finished = encoder->finish();
  // The old limit comes back right after finish, before the result is checked.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(finished);
}

}  // namespace
}  // namespace zvtest
