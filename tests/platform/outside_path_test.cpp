// The shared check for paths from outside: what it opens, what it refuses
// and logs, and the temporary files that outputs go through.

#include "platform/outside_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/system_log.h"
#include "tests/support/outside_paths.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Fixture: a scratch folder from OutsidePaths holding a small regular file, with the system log
// sink pointed at logged so each test can count refusal lines.
struct OutsidePath : ::testing::Test {
  testsupport::OutsidePaths paths;
  std::string regular = paths.folder() + "/take.wav";
  std::vector<std::string> logged;

  void SetUp() override {
    ASSERT_FALSE(paths.folder().empty());
    std::ofstream(regular) << "RIFF";
    // TearDown resets the sink, so no later test logs into this fixture after it is gone.
    setSystemLogSink([this](std::string_view line) { logged.emplace_back(line); });
  }
  void TearDown() override { setSystemLogSink(nullptr); }
};

TEST_F(OutsidePath, ReadsRegularFilesAndLinksToThem) {
  const std::string link = paths.folder() + "/link.wav";
  fs::create_symlink(regular, link);
  for (const std::string& path : {regular, link}) {
    EXPECT_EQ(readRegularFile(path), "RIFF") << path;
    const FileDescriptor fd = openRegularFile(path);
    ASSERT_TRUE(fd.valid()) << path;
    // The descriptor must start at offset zero, whether it was opened directly or through the
    // link.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0);
  }
  // Missing or empty names are ordinary failures, not refusals.
  EXPECT_FALSE(openRegularFile(paths.folder() + "/missing.wav").valid());
  EXPECT_FALSE(openRegularFile("").valid());
  EXPECT_TRUE(logged.empty());
}

// Every kind answers at once with no descriptor and one line naming what it was.
TEST_F(OutsidePath, RefusesEverythingButARegularFileWithoutWaiting) {
  // Counts open descriptors first, so the end of the test can show that no refusal left one open.
  const size_t descriptors = testsupport::openDescriptorCount();
  for (const auto& kind : paths.forReading(regular)) {
    logged.clear();
    // The open runs on another thread, so a FIFO that blocks the open cannot hang the test. After
    // 5 seconds the fixture releases FIFO readers, and the open must still have failed.
    auto opened = std::async(std::launch::async, [&] { return openRegularFile(kind.path).valid(); });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) paths.releaseFifoReaders();
    EXPECT_FALSE(opened.get()) << kind.name;
    ASSERT_EQ(logged.size(), 1u) << kind.name;
    // Each refusal logs exactly one line that starts with this prefix.
    EXPECT_TRUE(logged[0].starts_with("[files] refused ")) << logged[0];
    EXPECT_FALSE(readRegularFile(kind.path)) << kind.name;
  }
  EXPECT_EQ(testsupport::openDescriptorCount(), descriptors);
}

TEST_F(OutsidePath, TheLogLineNamesTheKindAndEscapesThePath) {
  EXPECT_FALSE(openRegularFile(paths.fifo()).valid());
  // The NUL sits inside the std::string, so the check sees the whole path. The log line escapes
  // NUL and newline as \x00 and \x0a.
  EXPECT_FALSE(openRegularFile(regular + std::string(1, '\0') + "\n.m4a").valid());
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "[files] refused to read a FIFO: \"" + paths.fifo() + "\"");
  EXPECT_EQ(logged[1], "[files] refused a path holding a NUL character: \"" + regular + "\\x00\\x0a.m4a\"");
}

TEST_F(OutsidePath, OutputsMayReplaceFilesAndLinksButNothingElse) {
  const std::string link = paths.folder() + "/to-other.wav";
  fs::create_symlink(paths.fifo(), link);
  EXPECT_TRUE(outputPathUsable(paths.folder() + "/new.wav"));
  EXPECT_TRUE(outputPathUsable(regular));
  EXPECT_TRUE(outputPathUsable(link));  // the rename replaces the link, never the FIFO behind it
  EXPECT_TRUE(logged.empty());
  // Each node kind the fixture offers for writing is refused with one logged line, and untouched
  // confirms that none of them changed.
  for (const auto& kind : paths.forWriting(regular)) {
    logged.clear();
    EXPECT_FALSE(outputPathUsable(kind.path)) << kind.name;
    EXPECT_EQ(logged.size(), 1u) << kind.name;
  }
  EXPECT_TRUE(paths.untouched());
}

TEST_F(OutsidePath, AFileOverTheLimitIsRefusedAsItIsRead) {
  // The limit includes its own size: four bytes pass with a limit of 4 and fail with 3, and the
  // log line names the limit.
  EXPECT_EQ(readRegularFile(regular, 4), "RIFF");
  EXPECT_TRUE(logged.empty());
  EXPECT_FALSE(readRegularFile(regular, 3));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "[files] refused to read a file larger than 3 bytes: \"" + regular + "\"");
}

// A node made at the output while the output was being written stays, and
// so does the finished temporary file, for the caller to remove.
TEST_F(OutsidePath, TheOutputIsLookedAtAgainRightBeforeTheRename) {
  const std::string output = paths.folder() + "/mix.wav";
  auto written = [&] {
    // Writes "new" into a fresh temporary beside the output and returns only its path.
    auto temporary = createTemporaryBeside(output);
    EXPECT_EQ(::write(temporary->fd.get(), "new", 3), 3);
    return temporary->path;
  };
  const std::string replacing = written();
  // The output is created after the temporary, so the rename has to replace a file that already
  // exists.
  std::ofstream(output) << "old";
  EXPECT_TRUE(renameOverOutput(replacing, output));
  EXPECT_EQ(readRegularFile(output), "new");
  EXPECT_FALSE(fs::exists(replacing));

  for (const auto& kind : paths.forWriting(regular)) {
    const std::string temporary = written();
    logged.clear();
    // The check made just before renaming refuses the node now at the output. The temporary keeps
    // its contents for the caller, which removes it here.
    EXPECT_FALSE(renameOverOutput(temporary, kind.path)) << kind.name;
    EXPECT_EQ(logged.size(), 1u) << kind.name;
    EXPECT_EQ(readRegularFile(temporary), "new") << kind.name;
    fs::remove(temporary);
  }
  EXPECT_TRUE(paths.untouched());
}

TEST_F(OutsidePath, TemporaryFilesAreNewFilesOfOursBesideTheTarget) {
  auto first = createTemporaryBeside(paths.folder() + "/mix.m4a");
  auto second = createTemporaryBeside(paths.folder() + "/mix.m4a");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path, second->path);
  // Each temporary is a new, empty, writable regular file in the target's folder with the target's
  // extension, and two calls give different paths.
  for (const auto* t : {&*first, &*second}) {
    EXPECT_EQ(fs::path(t->path).parent_path(), fs::path(paths.folder()));
    EXPECT_EQ(fs::path(t->path).extension(), ".m4a");
    struct stat st {};
    ASSERT_EQ(::fstat(t->fd.get(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(::write(t->fd.get(), "x", 1), 1);
  }
  // Creation fails for a folder that does not exist and for a path holding a NUL.
  EXPECT_FALSE(createTemporaryBeside(paths.folder() + "/no-such-folder/mix.m4a"));
  EXPECT_FALSE(createTemporaryBeside(regular + std::string(1, '\0') + "x"));
}

}  // namespace
}  // namespace platform
