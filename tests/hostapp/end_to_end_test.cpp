// `arbelune` as a process, offscreen: statuses, launch options and output;
// both hosts' start-up whatever another program left at the user defaults.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "tests/command_run.h"
#include "tests/pagewell/pdf_fixture.h"
#include "tests/support/user_defaults_hazards.h"

namespace {

// No session bus, so that parallel runs never forward to each other; the null audio device.
CommandRun arbelune(const std::string& args) {
  return runCommand("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen ARBELUNE_AUDIO_BACKEND=null "
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus " +
                    std::string(ARBELUNE) + " " + args + " 2>&1");
}

TEST(Arbelune, RunsOffscreen) {
  const std::string report = std::string("--bundle ") + BUNDLE_DIR + "/launch_report.js";
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> output;  // each somewhere in the output
    std::vector<std::string> absent = {};
  };
  const Case cases[] = {
      {report, 5,
       {"options {\"headless\":true}", "modules Linking,QuenlowAudio,QuenlowIntelligence,QuenlowSync"}},
      {report + " arbelune://section/Tuner", 7,
       {"options {\"url\":\"arbelune://section/Tuner\",\"headless\":true}", "url event arbelune://section/Tuner"}},
      // The example application beside the executable; its video view shows
      // frames, and no notice the user cannot act on comes with them.
      {"",
       0,
       {"arbelune: running headless", "onBeat 1/4 (downbeat) at 132 bpm", "metronome stopped after 8 beats"},
       {"No RHI backend", "This plugin does not support"}},
      {"--bundle /nonexistent/main.jsbundle", 2, {"/nonexistent/main.jsbundle: No such file or directory"}},
      {"--bundle http://example.org/main.jsbundle", 2, {"only local files can be run"}},
      {"--frobnicate", 2, {"usage: arbelune [--bundle PATH] [URL]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun o = arbelune(c.args);
    EXPECT_EQ(o.status, c.status) << o.output;
    for (const std::string& expected : c.output) EXPECT_NE(o.output.find(expected), std::string::npos) << o.output;
    for (const std::string& notice : c.absent) EXPECT_EQ(o.output.find(notice), std::string::npos) << o.output;
  }
}

// Before either host runs its bundle, the audio module reads the pending
// remote command from the user defaults. Whatever stands there, both hosts
// start and read it as empty. `timeout` only ends a hang.
TEST(Arbelune, BothHostsStartWhateverStandsAtTheUserDefaults) {
  namespace fs = std::filesystem;
  const std::string bundle = std::string(BUNDLE_DIR) + "/launch_report.js";
  const fs::path config = fs::path(::testing::TempDir()) / ("defaults-" + std::to_string(::getpid()));
  for (const auto& c : testsupport::userDefaultsHazards()) {
    for (const std::string& host : {std::string(ARBELUNE) + " --bundle", std::string(ARBELUNE_RUN)}) {
      SCOPED_TRACE(c.name + ", " + host);
      fs::remove_all(config);
      fs::create_directories(config / "arbelune");
      const fs::path file = config / "arbelune" / "user-defaults.json";
      if (!c.make(file)) {
        std::cout << "skipped: could not make a " << c.name << "\n";
        continue;
      }
      const CommandRun o = runCommand("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "
                                      "ARBELUNE_AUDIO_BACKEND=null DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "
                                      "XDG_CONFIG_HOME=" + config.string() + " timeout -s KILL 60 " + host + " " +
                                      bundle + " 2>&1");
      EXPECT_EQ(o.status, 5) << o.output;
      EXPECT_NE(o.output.find("QuenlowAudio,QuenlowIntelligence,QuenlowSync"), std::string::npos) << o.output;
      EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << "left as it was";
    }
  }
  fs::remove_all(config);
}

// Each oversized argument is refused or cut down before the work: without
// that, the parts took 1.4 GB, the accents 1 GB, the page view 6.7 GB.
TEST(ArbeluneRun, OversizedArgumentsAreBoundedBeforeTheWork) {
  pagewell::testing::FixtureFolder folder;
  const std::string pdf = folder.writePdf("page.pdf", {pagewell::testing::sizedPage(612, 792)});
  const CommandRun o = runCommand("env ARBELUNE_AUDIO_BACKEND=null DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus " +
                                  std::string(ARBELUNE_RUN) + " " + BUNDLE_DIR + "/oversized_arguments.js --option pdf=" +
                                  pdf + " --timeout 120 2>&1");
  EXPECT_EQ(o.status, 0) << o.output;
  for (const char* line : {"parts refused: createFromParts argument 0[0]: expected an object\n",
                           "accents accepted, the first 64 read\n", "page view made\n"}) {
    EXPECT_NE(o.output.find(line), std::string::npos) << line << " in\n" << o.output;
  }
  // The largest child so far: this test's only one when it runs on its own, as ctest runs it.
  rusage children{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 600 * 1024) << "KiB at the peak";
}

}  // namespace
