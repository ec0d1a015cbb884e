// The runner as a process: its statuses and messages.

#include <gtest/gtest.h>

#include <string>

#include "host/runner.h"
#include "tests/command_run.h"

namespace {

// Its stdout and stderr together.
CommandRun runner(const std::string& args) { return runCommand(std::string(RUNNER) + " " + args + " 2>&1"); }

// Paths are built from BUNDLE_DIR, fixed when the test is compiled, so the cases run from any
// working directory.
std::string bundle(const char* name) { return std::string(BUNDLE_DIR) + "/" + name; }

TEST(Runner, StatusesAndMessages) {
  struct Case {
    std::string args;
    int status;
    const char* message;  // expected somewhere in the output
  };
  // --option values split at the first '=' and may be empty, as fixtures=/tmp/a=b and empty= show;
  // a missing '=', an empty key, a repeated key or the key bundlePath is a usage error.
  const Case cases[] = {
      {bundle("exit_with_sum.js"), 5, ""},
      {bundle("never_exits.js") + " --timeout 0.1", arbelune::host::kTimeoutStatus, "did not call exit() within 0.1 s"},
      {"--timeout 0 " + bundle("never_exits.js"), arbelune::host::kTimeoutStatus, "did not call exit()"},
      {bundle("throws.js"), 1, "Uncaught TypeError"},
      {bundle("missing.js"), arbelune::host::kUsageStatus, "missing.js: No such file or directory"},
      {BUNDLE_DIR, arbelune::host::kUsageStatus, "not a regular file"},
      {"http://example.org/main.jsbundle", arbelune::host::kUsageStatus, "only local files can be run"},
      {"", arbelune::host::kUsageStatus, "usage: arbelune-run BUNDLE [--timeout SECONDS]"},
      {bundle("throws.js") + " --timeout soon", arbelune::host::kUsageStatus, "usage:"},
      {bundle("print_options.js") + " --option fixtures=/tmp/a=b --option empty=", 0,
       R"(options {"fixtures":"/tmp/a=b","empty":""} bundle true)"},
      {bundle("print_options.js") + " --option novalue", arbelune::host::kUsageStatus, "usage:"},
      {bundle("print_options.js") + " --option =x", arbelune::host::kUsageStatus, "usage:"},
      {bundle("print_options.js") + " --option a=1 --option a=2", arbelune::host::kUsageStatus, "usage:"},
      {bundle("print_options.js") + " --option bundlePath=/x", arbelune::host::kUsageStatus, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Each case runs the runner as its own process, with stderr merged into the captured output.
    const CommandRun o = runner(c.args);
    EXPECT_EQ(o.status, c.status) << o.output;
    // The message only has to appear somewhere in the output, so the first case's empty message
    // checks only the status, since find("") returns 0.
    EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
  }
}

}  // namespace
