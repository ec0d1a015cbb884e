// The user defaults on their JSON file: read afresh, removal rewrites only
// when the key is there, and whatever is in the file that is not an object
// counts as empty and is left alone, as is anything but a small regular file
// at its path.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>

#include "platform/user_defaults.h"
#include "tests/support/user_defaults_hazards.h"

namespace {

namespace fs = std::filesystem;

struct DefaultsFile {
  DefaultsFile() { fs::create_directories(folder); }
  ~DefaultsFile() { fs::remove_all(folder); }
  void write(const std::string& text) const { std::ofstream(file) << text; }
  std::string read() const {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ino_t inode() const {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  const fs::path folder = fs::path(::testing::TempDir()) / ("defaults-" + std::to_string(::getpid()));
  const fs::path file = folder / "user-defaults.json";
  platform::JsonFileUserDefaults defaults{file};
};

TEST(UserDefaults, ReadsWhatAnotherProgramWroteLast) {
  DefaultsFile f;
  EXPECT_FALSE(f.defaults.objectForKey("k"));
  f.write(R"({"k": {"name": "x", "ts": 1734246000.5}, "text": "1734246000.5"})");
  EXPECT_EQ(f.defaults.objectForKey("k"), (nlohmann::json{{"name", "x"}, {"ts", 1734246000.5}}));
  EXPECT_TRUE(f.defaults.objectForKey("text")->is_string());  // numbers and text stay apart
  f.write(R"({"k": 2})");
  EXPECT_EQ(f.defaults.objectForKey("k"), nlohmann::json(2));
}

TEST(UserDefaults, RemovingReplacesTheFileOnlyWhenTheKeyIsThere) {
  DefaultsFile f;
  f.defaults.removeObjectForKey("k");
  EXPECT_FALSE(fs::exists(f.file));
  f.write(R"({"k": 1, "other": [1, 2]})");
  const ino_t before = f.inode();
  f.defaults.removeObjectForKey("absent");
  EXPECT_EQ(f.inode(), before);  // not rewritten
  f.defaults.removeObjectForKey("k");
  EXPECT_NE(f.inode(), before);  // a new file took the old one's place
  EXPECT_EQ(nlohmann::json::parse(f.read()), (nlohmann::json{{"other", {1, 2}}}));
  struct stat st {};
  ASSERT_EQ(::stat(f.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(f.folder), fs::directory_iterator()), 1);  // no temporary left
}

TEST(UserDefaults, AnythingButAnObjectCountsAsEmptyAndIsKeptAsItIs) {
  for (const std::string text : {"{\"k\": 1", "[1, 2]", "\"k\"", ""}) {
    SCOPED_TRACE(text);
    DefaultsFile f;
    f.write(text);
    EXPECT_FALSE(f.defaults.objectForKey("k"));
    f.defaults.removeObjectForKey("k");
    EXPECT_EQ(f.read(), text);
  }
}

// What another program may leave at the path: each reads as empty at once
// (a FIFO without a writer, a device that never ends), and a removal leaves
// it as it was.
TEST(UserDefaults, AnythingButASmallRegularFileCountsAsEmpty) {
  for (const auto& c : testsupport::userDefaultsHazards()) {
    SCOPED_TRACE(c.name);
    DefaultsFile f;
    if (!c.make(f.file)) {
      std::cout << "skipped: could not make a " << c.name << "\n";
      continue;
    }
    struct stat before {};
    ASSERT_EQ(::lstat(f.file.c_str(), &before), 0);
    auto read = std::async(std::launch::async, [&] { return f.defaults.objectForKey("zv.metronome.pendingCommand"); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      const int writer = ::open(f.file.c_str(), O_WRONLY | O_NONBLOCK);  // lets a reader stuck on the FIFO go
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the read waited";
    }
    EXPECT_FALSE(read.get());
    f.defaults.removeObjectForKey("zv.metronome.pendingCommand");
    struct stat after {};
    ASSERT_EQ(::lstat(f.file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

}  // namespace
