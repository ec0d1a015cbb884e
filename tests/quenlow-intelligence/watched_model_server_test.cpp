#include "modules/quenlow-intelligence/watched_model_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "tests/quenlow-intelligence/eventually.h"
#include "tests/quenlow-intelligence/test_http_server.h"

namespace {

using namespace std::chrono_literals;

const std::string kModels = R"({"data":[{"id":"tiny-chat"}]})";
constexpr const char* kModelList = "/v1/models";

// Long intervals: only the start, a failed answer or a fresh read can explain a check.
constexpr lm::WatchIntervals kRarely{1h, 1h};

std::shared_ptr<lm::WatchedModelServer> watch(const TestHttpServer& server, lm::WatchIntervals intervals = kRarely) {
  return std::make_shared<lm::WatchedModelServer>(*lm::parseLoopbackEndpoint(server.url()),
                                                   lm::ModelServerTimeouts{30s, 30s}, intervals);
}

bool knownAvailable(lm::Backend& backend) { return backend.lastKnownAvailability().available; }

// Runs `call` on another thread and says whether it came back while the server still holds its reply.
template <class Call>
bool returnsWithoutTheServer(Call call) {
  auto done = std::async(std::launch::async, call);
  return done.wait_for(10s) == std::future_status::ready;
}

TEST(WatchedModelServer, AnswersFromWhatItKnowsWhileTheServerIsSilent) {
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpReply{200, kModels, 0ms, true}; });
  auto backend = watch(server);
  ASSERT_TRUE(eventually([&] { return server.count(kModelList) == 1; }));  // the check at start is waiting
  lm::Availability known;
  EXPECT_TRUE(returnsWithoutTheServer([&] { known = backend->lastKnownAvailability(); }));
  EXPECT_FALSE(known.available);
  EXPECT_EQ(known.reason, lm::Reason::ModelNotReady);  // not known yet

  server.release();
  EXPECT_TRUE(eventually([&] { return knownAvailable(*backend); }));
  EXPECT_EQ(server.count(kModelList), 1u);  // reading the state asks nothing
}

TEST(WatchedModelServer, LooksAgainWhileTheModelIsNotReady) {
  std::atomic<int> asked{0};
  TestHttpServer server([&](const TestHttpRequest&) {
    return ++asked < 3 ? TestHttpReply{503, R"({"error":"Loading model"})"} : TestHttpReply{200, kModels};
  });
  auto backend = watch(server, {1h, 20ms});
  EXPECT_TRUE(eventually([&] { return knownAvailable(*backend); }));
  EXPECT_EQ(server.count(kModelList), 3u);
}

TEST(WatchedModelServer, AFailedAnswerOrAFreshReadUpdatesTheState) {
  std::atomic<bool> loaded{true};
  TestHttpServer server([&](const TestHttpRequest& r) {
    if (r.path == kModelList && loaded) return TestHttpReply{200, kModels};
    return TestHttpReply{503, R"({"error":"Loading model"})"};
  });
  auto backend = watch(server);
  ASSERT_TRUE(eventually([&] { return knownAvailable(*backend); }));

  loaded = false;  // the server unloads its model; the next answer fails
  EXPECT_THROW(backend->makeSession("i")->respond("p", {}), lm::Error);
  EXPECT_TRUE(eventually([&] { return backend->lastKnownAvailability().reason == lm::Reason::ModelNotReady; }));

  loaded = true;
  EXPECT_TRUE(backend->availability().available);  // what "generate" reads, off the JavaScript thread
  EXPECT_TRUE(knownAvailable(*backend));
}

TEST(WatchedModelServer, GoingAwayEndsACheckInProgress) {
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpReply{200, kModels, 0ms, true}; });
  auto backend = watch(server);
  ASSERT_TRUE(eventually([&] { return server.count(kModelList) == 1; }));
  EXPECT_TRUE(returnsWithoutTheServer([&] { backend.reset(); }));
}

}  // namespace
