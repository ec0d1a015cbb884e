// The module as the JavaScript application sees it, through the runner.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tests/command_run.h"
#include "tests/quenlow-intelligence/test_http_server.h"

namespace {

// `setting`: the model-server variable for the run; null leaves it unset.
CommandRun runBundle(const char* setting, const std::string& options) {
  std::string command = std::string(ARBELUNE_RUN) + " " + GENERATE_BUNDLE + " --timeout 20 " + options + " 2>&1";
  if (setting) {
    setenv("ARBELUNE_MODEL_SERVER", setting, 1);
  } else {
    unsetenv("ARBELUNE_MODEL_SERVER");
  }
  const CommandRun run = runCommand(command);
  unsetenv("ARBELUNE_MODEL_SERVER");
  return run;
}

TestHttpReply echoingModelServer(const TestHttpRequest& request) {
  if (request.path == "/v1/models") return {200, R"({"data":[{"id":"tiny-chat"}]})"};
  const auto sent = nlohmann::json::parse(request.body);
  const std::string text = sent["messages"][0]["content"].get<std::string>() + "|" +
                           sent["messages"][1]["content"].get<std::string>();
  return {200, nlohmann::json{{"choices", {{{"message", {{"content", text}}}}}}}.dump()};
}

// The number of synchronous calls the bundle made, from its "calls N" line.
int callsMade(const std::string& output) {
  const size_t at = output.find("calls ");
  return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + 6);
}

TEST(IntelligenceBundle, WithoutAModelTheApplicationHearsWhyAndTheLogSaysWhichSetting) {
  struct Row {
    const char* setting;
    const char* logged;
  };
  for (const Row& row : {Row{nullptr, "no language model: ARBELUNE_MODEL_SERVER is not set"},
                         Row{"http://10.1.2.3:8080", "ARBELUNE_MODEL_SERVER refused, so no language model is used"}}) {
    const CommandRun run = runBundle(row.setting, "--option prompt=hello");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("state false deviceNotEligible"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("rejected unavailable On-device model unavailable"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(row.logged), std::string::npos) << run.output;
  }
}

TEST(IntelligenceBundle, ALocalServerAnswersThePrompt) {
  TestHttpServer server(echoingModelServer);
  const CommandRun answered = runBundle(server.url().c_str(), "--option prompt=tempo --option instructions=short");
  EXPECT_EQ(answered.status, 0) << answered.output;
  EXPECT_NE(answered.output.find("state true available"), std::string::npos) << answered.output;
  EXPECT_NE(answered.output.find("text short|tempo"), std::string::npos) << answered.output;

  const CommandRun refused = runBundle(server.url().c_str(), "--option bad=1");
  EXPECT_NE(refused.output.find("rejected E_ARGUMENT"), std::string::npos) << refused.output;
}

// A server that takes seconds to list its models, as a busy one does (long
// enough to outlast the runner's start in a sanitizer build): the
// application's calls answer from the known state and never ask it.
TEST(IntelligenceBundle, ASlowServerNeverHoldsTheJavaScriptThread) {
  TestHttpServer server([](const TestHttpRequest& request) {
    TestHttpReply reply = echoingModelServer(request);
    if (request.path == "/v1/models") reply.delay = std::chrono::seconds(3);
    return reply;
  });
  const CommandRun run = runBundle(server.url().c_str(), "--option prompt=tempo --option instructions=short");
  std::printf("%s", run.output.c_str());  // the calls' timings, for the record
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("state true available"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("text short|tempo"), std::string::npos) << run.output;
  // The check at start, the fresh read of "generate" and its model look-up; none for the calls.
  EXPECT_GT(callsMade(run.output), 6) << run.output;
  EXPECT_LE(server.count("/v1/models"), 3u);
}

}  // namespace
