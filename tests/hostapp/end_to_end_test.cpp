// `arbelune` as a process, offscreen: statuses, launch options and output.

#include <gtest/gtest.h>

#include <string>

#include "tests/command_run.h"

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

}  // namespace
