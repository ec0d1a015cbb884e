// A full upload of 10 000 records of 2 KB, end to end: queued in chunks of
// 200 as JavaScript does after "onFullReuploadNeeded", then sent by the sync
// engine in batches through the controller, until every record is
// acknowledged. On the SQLite store, and on PostgreSQL over the socket of
// the test services' cluster when ARBELUNE_TEST_PG_HOST is set.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "modules/quenlow-sync/cloud/container.h"
#include "modules/quenlow-sync/cloud/sync_engine.h"
#include "modules/quenlow-sync/sync_engine_controller.h"
#include "platform/dispatch.h"
#include "tests/quenlow-sync/pg_test_env.h"

namespace {

namespace fs = std::filesystem;
// 10000 records in chunks of 200 gives 50 queueUpserts calls in uploadAll.
constexpr int kRecords = 10000;
constexpr int kChunk = 200;

// A scratch directory under the working directory: mkdtemp swaps the XXXXXX in the writable
// template for a unique suffix, and the destructor deletes the whole tree.
struct Folder {
  Folder() {
    std::string templ = (fs::current_path() / "bench-upload.XXXXXX").string();
    path = mkdtemp(templ.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

// Builds one chunk with ids first to first+199. Each payload is 2048 copies of one letter chosen
// by i % 26, and each timestamp is the base plus i. For example, chunk(400) starts with id "400",
// whose payload is all 'k' because 400 % 26 = 10.
std::vector<PendingRecord> chunk(int first) {
  std::vector<PendingRecord> out;
  for (int i = first; i < first + kChunk; ++i) {
    out.push_back({"songs", std::to_string(i), std::string(2048, 'a' + i % 26), 1700000000000 + i, 1, false,
                   std::nullopt, false});
  }
  return out;
}

// One device on a fresh store: its controller on a main queue of its own, its engine on explicit sync only.
struct Device {
  // Writes the account JSON where the cloud container reads it. The synchronous start on main
  // ensures the controller is started before uploadAll posts anything.
  Device(const fs::path& root, const nlohmann::json& account, std::string container) {
    const fs::path accountFile = root / "cloud-account.json";
    std::ofstream(accountFile) << account.dump();
    SyncEnvironment env;
    env.mainActor = main.get();
    env.paths = {[root] { return root / "data"; }, [root] { return root / "Documents"; },
                 [accountFile] { return accountFile; }, [root] { return root / "cache"; }};
    // Each engine opens its container from the same account file. Automatic sync is off, so
    // uploads happen only when kickSync asks.
    env.makeEngine = [accountFile, root](const std::string& id, auto state, auto delegate)
        -> std::shared_ptr<cloud::engine::Engine> {
      auto cloudContainer = cloud::Container::open(id, accountFile);
      cloud::engine::Configuration c;
      c.account = [cloudContainer] { return cloudContainer->currentAccount(); };
      c.stateSerialization = std::move(state);
      c.delegate = std::move(delegate);
      c.automaticallySync = false;
      c.assetCache = root / "cache";
      return cloud::engine::SyncEngine::make(std::move(c));
    };
    controller = std::make_shared<SyncEngineController>(
        container,
        [this](const std::string& name, const nm::Object& body) {
          // Counts the acknowledged records in each "onSaved" body. acks is atomic because
          // uploadAll reads it from the benchmark thread.
          if (name == "onSaved") acks += nm::find(body, "acks")->getIf<nm::Array>()->size();
        },
        env);
    main->sync([this] { controller->start(); });
  }
  // Queues everything in chunks, then syncs until all is acknowledged; false on a failure.
  bool uploadAll() {
    for (int first = 0; first < kRecords; first += kChunk) {
      // main is serial, so all 50 chunks are queued, in order, before the first kickSync posted
      // below runs.
      main->post([this, first] { controller->queueUpserts(chunk(first)); });
    }
    // One sync may send only part of the records, so kicks repeat until 10000 are acknowledged.
    // get() blocks the benchmark thread until the kick's completion reports, and any error ends
    // the upload with false.
    while (acks < kRecords) {
      std::promise<bool> done;
      main->post([&] { controller->kickSync([&](auto error) { done.set_value(!error); }); });
      if (!done.get_future().get()) return false;
    }
    return true;
  }

  // Declared before controller, so the queue exists when the constructor runs and outlives the
  // controller on destruction.
  std::shared_ptr<platform::DispatchQueue> main = platform::makeSerialQueue("bench.main");
  std::atomic<size_t> acks{0};
  std::shared_ptr<SyncEngineController> controller;
};

// store returns the account JSON and container name for a given folder. Only uploadAll is timed,
// and setup and teardown run paused.
void runUpload(benchmark::State& state, const std::function<std::pair<nlohmann::json, std::string>(const fs::path&)>& store) {
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder;
    auto [account, container] = store(folder.path);
    auto device = std::make_unique<Device>(folder.path, account, container);
    state.ResumeTiming();
    if (!device->uploadAll()) state.SkipWithError("the upload failed");
    state.PauseTiming();
    // Destroying the device while paused keeps its shutdown out of the timing; the folder goes
    // when the iteration ends.
    device.reset();
    state.ResumeTiming();
  }
  // Reports records per second: iterations times 10000 items.
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_FullUploadSqlite(benchmark::State& state) {
  runUpload(state, [](const fs::path& root) {
    const std::string container = "iCloud.bench";
    return std::pair{nlohmann::json{{"backend", "sqlite"},
                                    {"path", (root / "cloud.sqlite").string()},
                                    {"user", "alice"},
                                    {"containers", {container}}},
                     container};
  });
}

void BM_FullUploadPostgres(benchmark::State& state) {
  const auto server = synctest::PgTestServer::fromEnvironment();
  // Without a reachable server with admin access, the benchmark is skipped instead of failing.
  if (!server || !server->admin()) {
    state.SkipWithError("no PostgreSQL test cluster (ARBELUNE_TEST_PG_HOST is unset)");
    return;
  }
  runUpload(state, [&](const fs::path&) {
    // A container name is fetched anew for each iteration. The folder path goes unused because the
    // store lives on the server.
    const std::string container = synctest::uniqueContainer();
    return std::pair{nlohmann::json{{"backend", "postgres"}, {"conninfo", server->conninfo("alice")}, {"containers", {container}}},
                     container};
  });
}

// Real time is measured because the work runs on the main queue's thread, not the benchmark
// thread.
BENCHMARK(BM_FullUploadSqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FullUploadPostgres)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
