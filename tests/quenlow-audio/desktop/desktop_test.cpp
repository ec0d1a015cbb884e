// Desktop services through the module, on in-process windows and keychain:
// window size, title and colour, the share sheet, opening files, the secure
// store, and the diagnostic log's guards.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "modules/quenlow-audio/desktop/double_text.h"
#include "modules/quenlow-audio/desktop/zv_debug_log.h"
#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;

constexpr WindowColour kNearBlack{0.039, 0.039, 0.047, 1.0};

// The host is shared, so the test can keep adding windows to it after the rig is built and the
// module still sees them.
RigInput withDesktop(std::shared_ptr<FakeDesktopHost> host) {
  RigInput input;
  input.desktop = std::move(host);
  return input;
}

// The constructor runs the main queue once so that the work posted while the module is created is
// done before a test adds windows or reads the log. `host` is declared before `rig`, so it is
// built first. That matters because `rig`'s initialiser hands `host` on.
struct Desktop {
  Desktop() : rig(48000, false, withDesktop(host)) { rig.main->runDue(); }
  // Calls a window function and runs what it posted to the main queue.
  void call(const std::string& name, nm::Array args = {}) {
    rig.call(name, std::move(args));
    // Window work runs on the main queue, so without this step nothing the call posted would have
    // reached the fake windows yet.
    rig.main->runDue();
  }
  // The log lines since the fourteen names were registered.
  std::vector<std::string> log() const {
    auto lines = logMessages(rig.debugLog);
    // Drops the registration line, so each expectation starts at the call under test.
    lines.erase(lines.begin());
    return lines;
  }
  // What "shareFile" resolved so far; empty while the sheet is open.
  std::shared_ptr<std::optional<bool>> share(const std::string& path) {
    // Shared with the promise callback, which may run long after `share` returns, when the test
    // closes the sheet; it stays `nullopt` until then.
    auto answer = std::make_shared<std::optional<bool>>();
    nm::invokeAsync(*rig.definition->findFunction("shareFile"), {nm::Value(path)},
                    nm::Promise([answer](nm::Settlement s) { *answer = *s.value.getIf<bool>(); }), *rig.state);
    // The state queue runs the call, then the main queue runs what it posted, the presentation of
    // the sheet.
    rig.runState();
    rig.main->runDue();
    return answer;
  }
  std::shared_ptr<FakeDesktopHost> host = std::make_shared<FakeDesktopHost>();
  ModuleRig rig;
};

TEST(DesktopWindowSize, KeepsTheTopEdgeOfTheKeyOrFirstWindowAndLogsBothFrames) {
  Desktop d;
  FakeWindow& first = d.host->addWindow();
  FakeWindow& second = d.host->addWindow();
  // With no key window the first window is resized. Its top edge y + height = 200 + 700 = 900 is
  // kept, so the new y is 900 - 600 = 300.
  d.call("setWindowSize", {800, 600});
  EXPECT_EQ(first.frames, (std::vector<WindowFrame>{{100, 300, 800, 600}}));
  EXPECT_TRUE(second.frames.empty());
  EXPECT_EQ(d.log(), (std::vector<std::string>{"setWindowSize request 800.0x600.0",
                                               "setWindowSize: (100.0, 200.0, 1000.0, 700.0) -> "
                                               "(100.0, 300.0, 800.0, 600.0)"}));
  // The key window now takes the resize. Its height stays 700, so y stays 200, and the fractional
  // width 1000.5 is passed through.
  second.key = true;
  d.call("setWindowSize", {1000.5, 700});
  EXPECT_EQ(second.frames, (std::vector<WindowFrame>{{100, 200, 1000.5, 700}}));
  EXPECT_EQ(d.log().back(), "setWindowSize: (100.0, 200.0, 1000.0, 700.0) -> (100.0, 200.0, 1000.5, 700.0)");
}

TEST(DesktopWindowSize, EachFailureLogsItsLineAndChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* what;
    std::function<void(FakeDesktopHost&)> arrange;
    double width;
    std::vector<std::string> log;
  };
  // Each row logs the request line first; only the NaN row has no second line.
  const std::string request = "setWindowSize request 800.0x600.0";
  const Row rows[] = {
      {"no windows", [](FakeDesktopHost&) {}, 800, {request, "setWindowSize: AppKit bridge unavailable"}},
      {"not placed yet", [](FakeDesktopHost& h) { h.addWindow().placed.reset(); }, 800,
       {request, "setWindowSize: no frame on NSWindow"}},
      {"full screen", [](FakeDesktopHost& h) { h.addWindow().resizable = false; }, 800,
       {request, "setWindowSize: setFrame:display:animate: missing"}},
      {"not a number", [](FakeDesktopHost& h) { h.addWindow(); }, nan, {"setWindowSize request nanx600.0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh `Desktop` per row, so neither log lines nor windows carry over from one row to the
    // next.
    Desktop d;
    row.arrange(*d.host);
    d.call("setWindowSize", {row.width, 600});
    EXPECT_EQ(d.log(), row.log);
    // No window in any row received a `setFrame`.
    for (const auto& w : d.host->windowList) EXPECT_TRUE(w->frames.empty());
  }
}

TEST(DesktopWindowSize, WithoutAHostTheBridgeIsUnavailable) {
  // A rig built without a desktop host logs the same line as a host with no windows.
  ModuleRig rig;
  rig.call("setWindowSize", {800, 600});
  rig.main->runDue();
  EXPECT_EQ(logMessages(rig.debugLog).back(), "setWindowSize: AppKit bridge unavailable");
}

TEST(DesktopWindow, TitleGoesToTheFirstWindowAndTheColourToEveryWindow) {
  Desktop d;
  FakeWindow& first = d.host->addWindow();
  FakeWindow& second = d.host->addWindow();
  d.call("setWindowTitle", {"Take 3"});
  // `configureMacWindow` gives each window `kNearBlack` once, while the title goes only to the
  // first window.
  d.call("configureMacWindow");
  EXPECT_EQ(first.title, "Take 3");
  EXPECT_EQ(second.title, "");
  EXPECT_EQ(first.backgrounds, (std::vector<WindowColour>{kNearBlack}));
  EXPECT_EQ(second.backgrounds, (std::vector<WindowColour>{kNearBlack}));
}

TEST(DesktopFiles, OpeningTakesARelativePathFromTheCurrentFolder) {
  Desktop d;
  d.call("openFileExternally", {"/music/take 1#2.wav"});
  d.call("openFileExternally", {"take.wav"});
  // The absolute path reaches the host unchanged, space and `#` included; the relative one is
  // joined to the process's current folder.
  EXPECT_EQ(d.host->opened, (std::vector<std::string>{"/music/take 1#2.wav", (fs::current_path() / "take.wav").string()}));
}

TEST(DesktopShare, ResolvesWhatTheSheetReportsAndFalseWhenItCannotShow) {
  Desktop d;
  EXPECT_EQ(*d.share("/a.wav"), false);  // no window to present from
  d.host->addWindow();
  const auto a = d.share("/a.wav");
  EXPECT_EQ(*a, std::nullopt);           // the sheet is open
  // A second request while the sheet is open resolves false at once and is not recorded in
  // `shared`.
  EXPECT_EQ(*d.share("/b.wav"), false);  // one at a time
  d.host->finishShare(true);
  EXPECT_EQ(*a, true);
  const auto c = d.share("/c.wav");
  d.host->finishShare(false);
  EXPECT_EQ(*c, false);
  EXPECT_EQ(d.host->shared, (std::vector<std::string>{"/a.wav", "/c.wav"}));
  // With the rig's host gone, `share` resolves false even though a window exists and no sheet is
  // open.
  d.rig.host.reset();  // the JavaScript host has gone
  EXPECT_EQ(*d.share("/d.wav"), false);
}

TEST(DesktopKeychain, StoresReplacesAndDeletesOneItemPerKey) {
  ModuleRig rig;
  FakeSecureStore& store = *rig.secure;
  EXPECT_TRUE(rig.call("secureGet", {"token"}).isNull());
  // A non-ASCII value goes in; the second set updates the same item, so `adds` stays at 1.
  rig.call("secureSet", {"token", "s\u00e9same"});
  rig.call("secureSet", {"token", "second"});
  EXPECT_EQ(rig.call("secureGet", {"token"}), nm::Value("second"));
  EXPECT_EQ(store.items.size(), 1u);
  EXPECT_EQ(store.adds, 1);  // the second set updated in place
  // A delete answers status 0 when an item was removed, and a non-zero status when there was
  // nothing under the key.
  EXPECT_EQ(rig.call("secureDelete", {"token"}), nm::Value(0));
  EXPECT_TRUE(rig.call("secureGet", {"token"}).isNull());
  EXPECT_EQ(rig.call("secureDelete", {"token"}), nm::Value(-25300));
  // Written straight into the fake store, bypassing `secureSet`, so `secureGet` meets bytes that
  // are not valid UTF-8.
  store.items["bytes"] = "\xff\xfe";
  EXPECT_TRUE(rig.call("secureGet", {"bytes"}).isNull());  // not UTF-8
}

TEST(DesktopKeychain, WithoutAKeyringNothingIsStoredAnywhere) {
  ModuleRig rig;
  rig.secure->unavailable = true;
  rig.call("secureSet", {"token", "secret value"});
  EXPECT_EQ(rig.secure->adds, 0);
  EXPECT_TRUE(rig.call("secureGet", {"token"}).isNull());
  EXPECT_EQ(rig.call("secureDelete", {"token"}), nm::Value(-25291));
  // Reads the whole debug log to check that the value passed to `secureSet` never reached it on
  // the failing path.
  std::ifstream log(rig.debugLog);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("secret value"), std::string::npos);
}

TEST(DesktopLog, DebugLogWritesTheJavaScriptPrefix) {
  ModuleRig rig;
  rig.call("debugLog", {"abc"});
  EXPECT_EQ(logMessages(rig.debugLog).back(), "js: abc");
}

TEST(DesktopLog, OneCallIsOneLineWhateverTheMessageHolds) {
  const std::string log = uniqueLogPath();
  // Newline, carriage return and the escape byte are written as visible escapes, so one message
  // cannot start a second line that looks like its own timestamped entry.
  zvDebugLog("ui command: x\n2024-01-01 00:00:00 +0000 forged\r\x1b[2J", log);
  EXPECT_EQ(logMessages(log), (std::vector<std::string>{"ui command: x\\n2024-01-01 00:00:00 +0000 forged\\r\\u{1b}[2J"}));
}

TEST(DesktopLog, NeverWritesIntoAFileOfAnotherUserOrAPipe) {
  const std::string foreign = uniqueLogPath();
  std::ofstream(foreign) << "planted\n";
  // Giving the planted file to another owner needs root, so the test is skipped for other users
  // and when `chown` fails.
  if (::geteuid() != 0 || ::chown(foreign.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to plant a file";
  zvDebugLog("private", foreign);
  std::ifstream in(foreign);
  // The other user's file keeps exactly what was planted.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "planted\n");

  const std::string pipe = uniqueLogPath();
  // A FIFO with no reader.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  zvDebugLog("no reader", pipe);  // returns instead of waiting for one
  // Removes the FIFO so it does not stay in the log folder.
  fs::remove(pipe);
}

TEST(DesktopText, DoublesAsTheLogsWriteThem) {
  const std::pair<double, const char*> rows[] = {
      {800, "800.0"}, {0.1, "0.1"}, {1e16, "1e+16"}, {-0.0, "-0.0"}, {1000.5, "1000.5"},
      {-7, "-7.0"},   {1e-5, "1e-05"}, {std::numeric_limits<double>::infinity(), "inf"},
  };
  // Whole numbers gain ".0", very large and very small values use exponent form, -0.0 keeps its
  // sign and infinity prints as "inf". The text is printed with a failure to name the row.
  for (const auto& [value, text] : rows) EXPECT_EQ(zvDoubleText(value), text) << text;
}

}  // namespace
}  // namespace zvtest
