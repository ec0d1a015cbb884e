/*
 * Tests QuenlowSyncModule through its module definition, the way JavaScript calls it. ModuleRig
 * builds the module over a ControllerRig's environment with a RecordingHost that keeps only event
 * names. call invokes a function asynchronously and runs the main queue until it is idle before
 * returning the settlement.
 */
#include <gtest/gtest.h>

#include "modules/quenlow-sync/quenlow_sync_module.h"
#include "tests/framework/inline_host.h"
#include "tests/quenlow-sync/sync_fixture.h"

namespace {

using synctest::field;

class RecordingHost : public nmtest::InlineHost {
 public:
  void deliverEvent(const std::string&, const std::string& event, nm::Object) override { events.push_back(event); }
  std::vector<std::string> events;
};

struct ModuleRig : synctest::ControllerRig {
  explicit ModuleRig(bool supported = true) {
    env.syncSupported = [supported] { return supported; };
    // The completion also receives an error, yet the tests expect the status name as the resolved
    // value.
    env.accountStatus = [this](const std::string&, auto completion) { completion(status, cloud::CloudError{4, "x", nullptr}); };
    module = QuenlowSyncModule::make(host, env);
    definition = std::make_unique<nm::ModuleDefinition>(module->describe());
  }
  nm::Settlement call(const std::string& name, nm::Array args = {}) {
    auto settled = std::make_shared<std::optional<nm::Settlement>>();
    nm::invokeAsync(*definition->findFunction(name), args, nm::Promise([settled](nm::Settlement s) { *settled = s; }),
                    inlineExecutor);
    // Runs due work until a pass runs nothing, so chained callbacks settle before the check.
    while (main->runDue() > 0) {
    }
    EXPECT_TRUE(settled->has_value()) << name;
    return settled->value_or(nm::Settlement{});
  }
  cloud::AccountStatus status = cloud::AccountStatus::available;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<QuenlowSyncModule> module;
  std::unique_ptr<nm::ModuleDefinition> definition;
};

// On an unsupported system, isSupported answers false and getAccountStatus answers "unsupported".
// start rejects with E_UNSUPPORTED, the other calls fulfil, and no engine is ever built.
TEST(SyncModule, UnsupportedSystemAnswersFixedValues) {
  ModuleRig rig(false);
  EXPECT_EQ(nm::invokeSync(*rig.definition->findFunction("isSupported"), {}), nm::Value(false));
  EXPECT_EQ(rig.call("getAccountStatus", {"c"}).value, nm::Value("unsupported"));
  auto start = rig.call("start", {"c"});
  EXPECT_EQ(start.code, "E_UNSUPPORTED");
  EXPECT_EQ(start.message, "CloudKit sync requires iOS 17 / macOS 14");
  for (const char* f : {"kickSync", "queueUpserts", "stop"}) {
    // stop takes a flag and queueUpserts an empty array; kickSync takes nothing.
    nm::Array args = std::string(f) == "stop" ? nm::Array{true} : std::string(f) == "queueUpserts" ? nm::Array{nm::Array{}} : nm::Array{};
    EXPECT_TRUE(rig.call(f, args).fulfilled) << f;
  }
  EXPECT_TRUE(rig.engines.empty());
}

TEST(SyncModule, AccountStatusNames) {
  const std::vector<std::pair<int, const char*>> rows = {
      {0, "couldNotDetermine"}, {1, "available"}, {2, "restricted"}, {3, "noAccount"}, {4, "temporarilyUnavailable"},
      {99, "couldNotDetermine"}};
  for (const auto& [status, text] : rows) {
    ModuleRig rig;
    rig.status = static_cast<cloud::AccountStatus>(status);
    EXPECT_EQ(rig.call("getAccountStatus", {"c"}).value, nm::Value(text)) << status;
  }
}

TEST(SyncModule, QueueConvertsRecordsAndNeedsAHeldController) {
  ModuleRig rig;
  // The expected conversions: 1.9 becomes 1 and -1.9 becomes -1, the text version "7" and NaN
  // become 0, and assetPresent defaults to false. The entry without an id and the empty object are
  // dropped, which leaves two records.
  const nm::Array records = {
      nm::Object{{"table", "songs"}, {"id", "1"}, {"payloadJson", "{}"}, {"updatedAtMs", 1.9}, {"version", "7"}},
      nm::Object{{"table", "songs"}, {"id", "2"}, {"payloadJson", "{}"}, {"updatedAtMs", -1.9},
                 {"version", std::numeric_limits<double>::quiet_NaN()}, {"deleted", true}, {"fileRelPath", "a.pdf"}},
      nm::Object{{"table", "songs"}, {"payloadJson", "{}"}},
      nm::Object{},
  };
  // With no controller held, the records are dropped and no pending file is written.
  EXPECT_TRUE(rig.call("queueUpserts", {records}).fulfilled);  // no controller yet: dropped
  EXPECT_FALSE(std::filesystem::exists(rig.home.stateFolder() / "pending.json"));

  EXPECT_TRUE(rig.call("start", {"first"}).fulfilled);
  EXPECT_EQ(rig.host->events, std::vector<std::string>{"onFullReuploadNeeded"});
  EXPECT_TRUE(rig.call("queueUpserts", {records}).fulfilled);
  const auto& pending = rig.module->heldController()->pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending.at("songs_1").updatedAtMs, 1);
  EXPECT_EQ(pending.at("songs_1").version, 0);
  EXPECT_EQ(pending.at("songs_1").assetPresent, std::optional<bool>(false));
  EXPECT_FALSE(pending.at("songs_1").fileRelPath);
  EXPECT_EQ(pending.at("songs_2").updatedAtMs, -1);
  EXPECT_TRUE(pending.at("songs_2").deleted);

  // start while a controller is held keeps it and its first container. Only after stop does start
  // use "second".
  EXPECT_TRUE(rig.call("start", {"second"}).fulfilled);
  EXPECT_EQ(rig.engine().containerId, "first");
  EXPECT_TRUE(rig.call("stop", {false}).fulfilled);
  EXPECT_FALSE(rig.module->heldController());
  EXPECT_TRUE(rig.call("start", {"second"}).fulfilled);
  EXPECT_EQ(rig.engine().containerId, "second");
}

TEST(SyncModule, KickSyncRejectsWithTheEngineError) {
  ModuleRig rig;
  // kickSync with no controller fulfils.
  EXPECT_TRUE(rig.call("kickSync").fulfilled);
  ASSERT_TRUE(rig.call("start", {"c"}).fulfilled);
  rig.engine().fetchError = cloud::CloudError{cloud::kNetworkFailure, "the server is down", nullptr};
  auto kick = rig.call("kickSync");
  EXPECT_EQ(kick.code, "E_SYNC");
  EXPECT_EQ(kick.message, "the server is down");
  // This sequence leaves a file where the state folder belongs, so the next start rejects with
  // E_START.
  rig.home.write(rig.home.stateFolder(), "");
  std::filesystem::remove_all(rig.home.stateFolder());
  rig.home.write(rig.home.stateFolder(), "a file");
  EXPECT_EQ(rig.call("start", {"c"}).code, "E_START");
}

}  // namespace
