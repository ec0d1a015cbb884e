// The native views' toolkit-free logic: the key-command table, the drop and
// its copies (with the rows a hostile drop could try), and the diagnostic log
// the drop writes to.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/quenlow-audio/desktop/zv_debug_log.h"
#include "modules/quenlow-audio/views/key_commands.h"
#include "modules/quenlow-audio/views/quenlow_drop_view.h"
#include "platform/manual_queue.h"

namespace {

namespace fs = std::filesystem;

// ---- key commands -----------------------------------------------------------

std::string describe(const std::vector<KeyCommand>& commands) {
  std::string out;
  for (const KeyCommand& c : commands) {
    if (!out.empty()) out += " ";
    const std::string k = *nm::find(*c.propertyList.getIf<nm::Object>(), "k")->getIf<std::string>();
    std::string input = c.input.kind == KeyInput::Kind::Escape ? "ESC" : c.input.text;
    if (input == " ") input = "U+0020";
    if (input == "\r") input = "U+000D";
    if (input == "\b") input = "U+0008";
    out += k + "=" + input;
  }
  return out;
}

TEST(KeysViewCommands, OneCommandPerNameThatTheTableKnows) {
  const struct {
    std::vector<std::string> keys;
    std::string commands;
  } rows[] = {
      {{"space", "r", "m"}, "space=U+0020 r=r m=m"},
      {{"tab", "Space", "", "ab", "F1"}, ""},
      {{"R", "enter", "backspace", "escape"}, "R=R enter=U+000D backspace=U+0008 escape=ESC"},
      {{"e\u0301", "\U0001F1EB\U0001F1F7", "7"}, "e\u0301=\u00e9 \U0001F1EB\U0001F1F7=\U0001F1EB\U0001F1F7 7=7"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe(zvKeyCommands(row.keys)), row.commands) << row.commands;
}

TEST(KeysViewCommands, ATypedKeyFiresTheCommandWithItsOwnName) {
  const std::vector<KeyCommand> commands = zvKeyCommands({"space", "R", "e\u0301", "escape"});
  const auto fired = [&](const KeyInput& typed) -> std::string {
    const KeyCommand* c = zvMatchKeyCommand(commands, typed);
    if (!c) return "none";
    const auto body = zvKeyEventBody(c->propertyList);
    return body ? *nm::find(*body, "key")->getIf<std::string>() : "no body";
  };
  EXPECT_EQ(fired(zvCharacterInput(" ")), "space");
  EXPECT_EQ(fired(zvCharacterInput("R")), "R");
  EXPECT_EQ(fired(zvCharacterInput("r")), "none");
  EXPECT_EQ(fired(zvCharacterInput("\u00e9")), "e\u0301") << "a composed key matches a decomposed name";
  EXPECT_EQ(fired(zvEscapeInput()), "escape");
  EXPECT_EQ(fired(zvCharacterInput("\x1b")), "none") << "the escape input is the key, not the character";
}

TEST(KeysViewCommands, OnlyADictionaryOfTextsWithKMakesAnEvent) {
  EXPECT_EQ(zvKeyEventBody(nm::Object{{"k", "m"}}), (nm::Object{{"key", "m"}}));
  EXPECT_EQ(zvKeyEventBody(nm::Object{{"k", "m"}, {"n", 1}}), std::nullopt);
  EXPECT_EQ(zvKeyEventBody(nm::Object{{"other", "m"}}), std::nullopt);
  EXPECT_EQ(zvKeyEventBody(nm::Array{"k", "m"}), std::nullopt);
  EXPECT_EQ(zvKeyEventBody("m"), std::nullopt);
}

// ---- the drop -----------------------------------------------------------------

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::path(::testing::TempDir()) / "zv-views-XXXXXX").lexically_normal().string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << bytes;
    return p;
  }

 private:
  fs::path path_;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> logLines(const fs::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(" +0000 ") + 7));
  return lines;
}

// An item that hands its file over as the platform would: in place or as a
// copy, on the calling thread or on a thread of its own.
class FakeItem final : public DropItemProvider {
 public:
  FakeItem(std::optional<fs::path> file, bool inPlace, std::vector<std::string> types = {kTypeData})
      : file_(std::move(file)), inPlace_(inPlace), types_(std::move(types)) {}
  bool onOwnThread = false;

  bool conformsTo(std::string_view type) const override {
    return std::find(types_.begin(), types_.end(), type) != types_.end();
  }
  void loadInPlaceFile(std::string_view type, Loaded loaded) override {
    EXPECT_EQ(type, kTypeData);
    if (!onOwnThread) return loaded(file_, inPlace_);
    std::thread([file = file_, inPlace = inPlace_, loaded = std::move(loaded)] { loaded(file, inPlace); }).detach();
  }

 private:
  std::optional<fs::path> file_;
  bool inPlace_;
  std::vector<std::string> types_;
};

class DropViewTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualQueue> main = platform::ManualQueue::make("main");
  TempFolder files;
  TempFolder temp;  // the per-user temporary folder
  fs::path log = temp.path() / "debug.log";
  std::unique_ptr<QuenlowDropView> view = std::make_unique<QuenlowDropView>(*main, temp.path(), log);
  std::vector<nm::Object> sent;

  void SetUp() override {
    view->senderToConnect("onDropFiles").connect([this](const nm::Object& body) { sent.push_back(body); });
  }

  // Drops `items`, waits for the last one to finish and runs the delivery.
  void drop(const std::vector<std::shared_ptr<FakeItem>>& items) {
    QuenlowDropView::Items offered(items.begin(), items.end());
    view->performDrop(offered);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (main->pending() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    main->runDue();
  }

  std::vector<std::pair<std::string, std::string>> delivered() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const nm::Value& f : *nm::find(sent.at(0), "files")->getIf<nm::Array>()) {
      const nm::Object& file = *f.getIf<nm::Object>();
      out.emplace_back(*nm::find(file, "path")->getIf<std::string>(), *nm::find(file, "name")->getIf<std::string>());
    }
    return out;
  }
};

TEST_F(DropViewTest, AFileInPlaceAndACopyArriveInOneEvent) {
  const fs::path original = files.write("take 1.wav", "in place");
  const fs::path provided = files.write("offered/score.pdf", "copied");
  drop({std::make_shared<FakeItem>(original, true), std::make_shared<FakeItem>(provided, false)});

  ASSERT_EQ(sent.size(), 1u);
  const auto got = delivered();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(original.string(), std::string("take 1.wav")));
  const fs::path copy = got[1].first;
  EXPECT_EQ(got[1].second, "score.pdf");
  const std::regex layout(std::regex_replace(temp.path().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                          "/zv-drop-[0-9A-F-]{36}/[0-9A-F-]{36}/score\\.pdf");
  EXPECT_TRUE(std::regex_match(copy.string(), layout)) << copy;
  EXPECT_EQ(readAll(copy), "copied");
  EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(logLines(log), std::vector<std::string>{"drop delivered: [\"take 1.wav\", \"score.pdf\"]"});
}

TEST_F(DropViewTest, EqualNamesGetFoldersOfTheirOwn) {
  const fs::path a = files.write("a/same.txt", "first");
  const fs::path b = files.write("b/same.txt", "second");
  drop({std::make_shared<FakeItem>(a, false), std::make_shared<FakeItem>(b, false)});
  const auto got = delivered();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].first, got[1].first);
  EXPECT_EQ(fs::path(got[0].first).parent_path().parent_path(), fs::path(got[1].first).parent_path().parent_path())
      << "one drop folder per drop";
  EXPECT_EQ(readAll(got[0].first) + readAll(got[1].first), "firstsecond");
}

TEST_F(DropViewTest, FilesThatCannotBeTakenAreLoggedAndLeftOut) {
  const fs::path good = files.write("good.txt", "ok");
  const fs::path secret = files.write("outside/secret.txt", "must not be copied");
  const fs::path folder = files.path() / "a folder";
  fs::create_directories(folder);
  fs::create_symlink(secret, files.path() / "link to a file");
  fs::create_symlink(files.path() / "outside", files.path() / "link to a folder");
  const struct {
    fs::path file;
    bool inPlace;
    std::string logged;
  } rows[] = {
      {files.path() / "missing.txt", false, "drop copy failed: \"missing.txt\" could not be opened: No such file or directory"},
      {files.path() / "link to a file", false, "drop copy failed: \"link to a file\" is a symbolic link"},
      {files.path() / "link to a folder", false, "drop copy failed: \"link to a folder\" is a symbolic link"},
      {folder, false, "drop copy failed: \"a folder\" is a folder"},
      {folder, true, "drop skipped folder: [\"a folder\"]"},
      {files.path() / "link to a folder", true, "drop skipped folder: [\"link to a folder\"]"},
  };
  std::vector<std::shared_ptr<FakeItem>> items;
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    items.push_back(std::make_shared<FakeItem>(row.file, row.inPlace));
    expected.push_back(row.logged);
  }
  items.push_back(std::make_shared<FakeItem>(std::nullopt, false));  // no file at all: nothing, silently
  items.push_back(std::make_shared<FakeItem>(good, false));
  drop(items);

  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(delivered().size(), 1u);
  EXPECT_EQ(delivered()[0].second, "good.txt");
  expected.push_back("drop delivered: [\"good.txt\"]");
  EXPECT_EQ(logLines(log), expected);
  for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
    if (entry.is_regular_file() && entry.path() != log) {
      EXPECT_EQ(entry.path().filename(), "good.txt");
    }
  }
}

TEST_F(DropViewTest, NothingLeftSendsNothing) {
  drop({std::make_shared<FakeItem>(files.path() / "gone.wav", false)});
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(logLines(log).size(), 1u) << "only the copy failure";
}

TEST_F(DropViewTest, WhatIsTakenAndWhatIsLoaded) {
  const fs::path file = files.write("x.txt", "x");
  const auto fileUrlOnly = std::make_shared<FakeItem>(file, true, std::vector<std::string>{kTypeFileUrl});
  const auto neither = std::make_shared<FakeItem>(file, true, std::vector<std::string>{"public.folder"});
  EXPECT_TRUE(QuenlowDropView::canHandle({fileUrlOnly}));
  EXPECT_FALSE(QuenlowDropView::canHandle({neither}));
  EXPECT_FALSE(QuenlowDropView::canHandle({}));
  drop({fileUrlOnly, neither});  // accepted, yet neither item has data to load
  EXPECT_TRUE(sent.empty());
}

TEST_F(DropViewTest, ItemsFinishingOnTheirOwnThreadsAreAllDeliveredOnce) {
  std::vector<std::shared_ptr<FakeItem>> items;
  for (int i = 0; i < 64; ++i) {
    items.push_back(std::make_shared<FakeItem>(files.write("f" + std::to_string(i), "x"), i % 2 == 0));
    items.back()->onOwnThread = true;
  }
  drop(items);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(delivered().size(), 64u);
  EXPECT_EQ(main->pending(), 0u);
}

TEST_F(DropViewTest, AViewGoneBeforeTheDeliveryHearsNothing) {
  auto item = std::make_shared<FakeItem>(files.write("late.txt", "x"), true);
  view->performDrop({item});
  view.reset();
  main->runDue();
  EXPECT_TRUE(sent.empty());
}

TEST(DropNames, SuggestedNamesBecomeOneSafeComponent) {
  const std::pair<std::string, std::string> rows[] = {
      {"photo.png", "photo.png"},    {"../../.bashrc", ".....bashrc"}, {"a/b", "ab"},
      {"..", "dropped"},             {".", "dropped"},                {"", "dropped"},
      {"line\nbreak\t", "linebreak"}, {std::string("nul\0byte", 8), "nulbyte"},
      {std::string(300, 'x'), std::string(255, 'x')},
      {std::string(254, 'x') + "\u00e9", std::string(254, 'x')},  // never half a character
  };
  for (const auto& [given, safe] : rows) EXPECT_EQ(zvSafeFileName(given), safe) << given;
}

TEST(DropNames, TheLogListCannotBeBrokenByAName) {
  EXPECT_EQ(zvNameListLiteral({"a", "b"}), "[\"a\", \"b\"]");
  EXPECT_EQ(zvNameListLiteral({}), "[]");
  EXPECT_EQ(zvNameListLiteral({"x\"]\n2024-01-01 00:00:00 +0000 forged", "back\\slash\x01"}),
            "[\"x\\\"]\\n2024-01-01 00:00:00 +0000 forged\", \"back\\\\slash\\u{1}\"]");
}

// ---- the diagnostic log ---------------------------------------------------------

TEST(DebugLog, AppendsWholeUtcLinesFromManyThreads) {
  TempFolder folder;
  const fs::path log = folder.path() / "zv-debug.log";
  zvDebugLog("js: abc", log);
  std::vector<std::string> first;
  {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) first.push_back(line);
  }
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(std::regex_match(first[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 js: abc)"))) << first[0];
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([t, &log] {
      for (int i = 0; i < 1000; ++i) zvDebugLog("thread " + std::to_string(t) + " line " + std::to_string(i), log);
    });
  }
  for (auto& w : writers) w.join();
  std::ifstream in(log);
  const std::regex wholeLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 (js: abc|thread [0-7] line \d{1,3}))");
  int whole = 0;
  for (std::string line; std::getline(in, line);) whole += std::regex_match(line, wholeLine);
  EXPECT_EQ(whole, 8001);
}

TEST(DebugLog, NeverWritesThroughALink) {
  TempFolder folder;
  const fs::path victim = folder.write("victim.txt", "untouched");
  const fs::path log = folder.path() / "zv-debug.log";
  fs::create_symlink(victim, log);
  zvDebugLog("planted", log);
  EXPECT_EQ(readAll(victim), "untouched");
}

}  // namespace
