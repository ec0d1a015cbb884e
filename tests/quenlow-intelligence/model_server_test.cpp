#include <gtest/gtest.h>

#include <cctype>
#include <future>

#include <nlohmann/json.hpp>

#include "modules/quenlow-intelligence/model_backend_setting.h"
#include "modules/quenlow-intelligence/model_server_backend.h"
#include "modules/quenlow-intelligence/quenlow_intelligence_module.h"
#include "modules/quenlow-intelligence/watched_model_server.h"
#include "platform/system_log.h"
#include "tests/framework/inline_host.h"
#include "tests/quenlow-intelligence/eventually.h"
#include "tests/quenlow-intelligence/test_http_server.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kModels = R"({"object":"list","data":[{"id":"tiny-chat","object":"model"}]})";

std::string completion(const std::string& text) {
  return json{{"choices", json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}})}}.dump();
}

// Answers the model list, and each chat request with the user prompt upper-cased.
TestHttpReply chatServer(const TestHttpRequest& request) {
  if (request.path == "/v1/models") return {200, kModels};
  if (request.path == "/v1/chat/completions") {
    std::string prompt = json::parse(request.body)["messages"][1]["content"];
    for (char& c : prompt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return {200, completion(prompt)};
  }
  return {404, R"({"error":{"message":"no such route"}})"};
}

lm::ModelServerBackend backendAt(const TestHttpServer& server, lm::ModelServerTimeouts timeouts = {}) {
  return lm::ModelServerBackend(*lm::parseLoopbackEndpoint(server.url()), timeouts);
}

// A port that was just free: nothing listens there.
std::string closedPortUrl() {
  int port;
  {
    TestHttpServer gone([](const TestHttpRequest&) { return TestHttpReply{}; });
    port = gone.port();
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

TEST(LoopbackEndpoint, AcceptsOnlyThisMachine) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:11434/", "http://127.0.0.1:11434"},
      {"http://[::1]:1/api/", "http://[::1]:1/api"},
      {"http://127.0.0.1:65535", "http://127.0.0.1:65535"},
  };
  for (const auto& [setting, base] : rows) {
    const auto endpoint = lm::parseLoopbackEndpoint(setting);
    ASSERT_TRUE(endpoint) << setting;
    EXPECT_EQ(endpoint->baseUrl, base);
  }
  for (const char* refused :
       {"", "127.0.0.1:8080", "https://127.0.0.1:8080", "http://127.0.0.1", "http://127.0.0.1:0", "http://127.0.0.1:65536",
        "http://127.0.0.1:80a", "http://10.0.0.5:8080", "http://example.com:8080", "http://127.0.0.1.evil.net:8080",
        "http://user@127.0.0.1:8080", "http://localhost:8080@evil.net:80", "http://127.0.0.1:8080/v1?x=1",
        "http://127.0.0.1:8080/a b", "http://[::2]:8080", "file:///tmp/model"}) {
    EXPECT_FALSE(lm::parseLoopbackEndpoint(refused)) << refused;
  }
}

TEST(ModelBackendSetting, NoModelUnlessALoopbackServerIsNamedAndTheLogSaysWhich) {
  struct Row {
    const char* setting;
    const char* logged;  // a part of the one line
  };
  for (const Row& row : {Row{nullptr, "no language model: ARBELUNE_MODEL_SERVER is not set"},
                         Row{"", "no language model: ARBELUNE_MODEL_SERVER is not set"},
                         Row{"http://192.168.1.2:8080", "ARBELUNE_MODEL_SERVER refused, so no language model is used"}}) {
    std::vector<std::string> logged;
    platform::setSystemLogSink([&](std::string_view line) { logged.emplace_back(line); });
    const lm::Availability availability = lm::backendForSetting(row.setting)->availability();
    platform::setSystemLogSink(nullptr);
    EXPECT_FALSE(availability.available);
    EXPECT_EQ(availability.reason, lm::Reason::DeviceNotEligible);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(row.logged), std::string::npos) << logged[0];
    EXPECT_EQ(logged[0].find("192.168"), std::string::npos);  // the refused address is not repeated
  }
  EXPECT_NE(dynamic_cast<lm::WatchedModelServer*>(lm::backendForSetting("http://127.0.0.1:9").get()), nullptr);
}

TEST(ModelServerBackend, AvailabilityFollowsTheServer) {
  struct Row {
    const char* situation;
    TestHttpReply models;
    lm::Availability expected;
  };
  const std::vector<Row> rows = {
      {"model listed", {200, kModels}, {true, lm::Reason::Other}},
      {"loading", {503, R"({"error":{"message":"Loading model"}})"}, {false, lm::Reason::ModelNotReady}},
      {"no model yet", {200, R"({"data":[]})"}, {false, lm::Reason::ModelNotReady}},
      {"not a model list", {200, "<html>hello</html>"}, {false, lm::Reason::Other}},
      {"server error", {500, "{}"}, {false, lm::Reason::Other}},
      {"too slow", {200, kModels, 600ms}, {false, lm::Reason::Other}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.situation);
    TestHttpServer server([&](const TestHttpRequest&) { return row.models; });
    const lm::Availability got = backendAt(server, {100ms, 1s}).availability();
    EXPECT_EQ(got.available, row.expected.available);
    if (!got.available) {
      EXPECT_EQ(got.reason, row.expected.reason);
    }
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].path, "/v1/models");
  }
  const lm::Availability unreachable =
      lm::ModelServerBackend(*lm::parseLoopbackEndpoint(closedPortUrl())).availability();
  EXPECT_FALSE(unreachable.available);
  EXPECT_EQ(unreachable.reason, lm::Reason::Other);
}

TEST(ModelServerBackend, SessionSendsInstructionsThenPromptWithModelDefaults) {
  TestHttpServer server(chatServer);
  auto backend = backendAt(server);
  for (const char* instructions : {"Answer in one line.", ""}) {
    EXPECT_EQ(backend.makeSession(instructions)->respond("Count \"one\" in 4/4", {}), "COUNT \"ONE\" IN 4/4");
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);  // model list, chat; model list, chat
  const json sent = json::parse(requests[3].body);
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(sent["model"], "tiny-chat");
  EXPECT_EQ(sent["stream"], false);
  EXPECT_EQ(sent["messages"], json::parse(R"([{"role":"system","content":""},
                                              {"role":"user","content":"Count \"one\" in 4/4"}])"));
  for (const char* modelDefault : {"temperature", "max_tokens", "top_p", "tools"}) EXPECT_FALSE(sent.contains(modelDefault));
  EXPECT_EQ(json::parse(requests[1].body)["messages"][0]["content"], "Answer in one line.");
}

TEST(ModelServerBackend, FailuresThrowWithADescription) {
  struct Row {
    const char* situation;
    TestHttpServer::Handler handler;
    const char* description;  // a part of it
  };
  const std::vector<Row> rows = {
      {"server's own message",
       [](const TestHttpRequest& r) {
         return r.path == "/v1/models" ? TestHttpReply{200, kModels}
                                       : TestHttpReply{400, R"({"error":{"message":"context too long"}})"};
       },
       "context too long"},
      {"bare status",
       [](const TestHttpRequest& r) {
         return r.path == "/v1/models" ? TestHttpReply{200, kModels} : TestHttpReply{500, "oops"};
       },
       "HTTP status 500"},
      {"no text in the answer",
       [](const TestHttpRequest& r) {
         return r.path == "/v1/models" ? TestHttpReply{200, kModels} : TestHttpReply{200, R"({"choices":[]})"};
       },
       "holds no text"},
      {"model unloaded since the check",
       [](const TestHttpRequest&) { return TestHttpReply{503, R"({"error":{"message":"Loading model"}})"}; },
       "no model ready"},
      {"answer too slow",
       [](const TestHttpRequest& r) {
         return r.path == "/v1/models" ? TestHttpReply{200, kModels} : TestHttpReply{200, completion("late"), 600ms};
       },
       "did not answer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.situation);
    TestHttpServer server(row.handler);
    auto session = backendAt(server, {1s, 150ms}).makeSession("i");
    try {
      session->respond("p", {});
      ADD_FAILURE() << "no error";
    } catch (const lm::Error& e) {
      EXPECT_NE(std::string(e.what()).find(row.description), std::string::npos) << e.what();
    }
  }
}

TEST(ModelServerBackend, NeverGoesThroughAProxy) {
  TestHttpServer server(chatServer);
  const std::string deadProxy = closedPortUrl();
  for (const char* variable : {"http_proxy", "HTTP_PROXY", "ALL_PROXY"}) setenv(variable, deadProxy.c_str(), 1);
  const bool available = backendAt(server).availability().available;
  for (const char* variable : {"http_proxy", "HTTP_PROXY", "ALL_PROXY"}) unsetenv(variable);
  EXPECT_TRUE(available);
  EXPECT_EQ(server.requests().size(), 1u);
}

// The whole road: JavaScript's calls through the module to a local server.
TEST(ModelServerBackend, ModuleAnswersFromTheLocalServer) {
  TestHttpServer server(chatServer);
  IntelligenceEnvironment env;
  env.model = lm::backendForSetting(server.url().c_str());
  auto module = QuenlowIntelligenceModule::make({}, env);
  const nm::ModuleDefinition definition = module->describe();
  EXPECT_TRUE(eventually([&] {
    return nm::invokeSync(*definition.findFunction("availabilityReason"), {}) == nm::Value("available");
  }));

  std::promise<nm::Settlement> settled;
  nmtest::InlineExecutor inlineExecutor;
  nm::invokeAsync(*definition.findFunction("generate"), {"play it again", "You are a band leader."},
                  nm::Promise([&](nm::Settlement s) { settled.set_value(std::move(s)); }), inlineExecutor, module);
  const nm::Settlement answer = settled.get_future().get();
  ASSERT_TRUE(answer.fulfilled) << answer.message;
  EXPECT_EQ(answer.value, nm::Value("PLAY IT AGAIN"));
}

}  // namespace
