/*
 * Test scaffolding shared by the sync tests. TempHome makes a private temporary tree, hands out
 * the folder layout the controller expects through SyncPaths, and removes the tree when destroyed.
 * ControllerRig wires a SyncEngineController to a manual main queue, an inline provider executor
 * and a factory that builds a new FakeEngine on every call. It keeps every engine, so a test can
 * inspect the latest one or an earlier one. FakeEngine records zone saves, record saves and
 * removals, numbers pending changes with rising epochs, and completes fetch and send at once with
 * whatever error the test has set.
 */
#pragma once
// Shared pieces of the sync tests: private folders, a fake engine that
// records what the controller asks of it, and a controller on a manual main queue.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/quenlow-sync/cloud/engine_types.h"
#include "modules/quenlow-sync/sync_engine_controller.h"
#include "platform/manual_queue.h"
#include "tests/framework/inline_host.h"

namespace synctest {

namespace fs = std::filesystem;

using nmtest::InlineExecutor;

struct TempHome {
  TempHome() {
    std::string templ = (fs::temp_directory_path() / "arbelune-sync.XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a mutable
    // string.
    root = mkdtemp(templ.data());
    fs::create_directories(documents());
  }
  ~TempHome() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root, ec);
  }
  fs::path appSupport() const { return root / "data" / "arbelune"; }
  fs::path documents() const { return root / "Documents"; }
  fs::path stateFolder() const { return appSupport() / "QuenlowSync"; }
  SyncPaths paths() const {
    // The lambdas capture this, so the returned paths stay valid only while this TempHome lives.
    return {[this] { return appSupport(); }, [this] { return documents(); },
            [this] { return root / "config" / "cloud-account.json"; }, [this] { return root / "cache"; }};
  }
  void write(const fs::path& file, const std::string& text) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string read(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path root;
};

class FakeEngine : public cloud::engine::Engine {
 public:
  void add(const std::vector<cloud::engine::PendingDatabaseChange>& c) override {
    zoneSaves.insert(zoneSaves.end(), c.begin(), c.end());
  }
  void add(const std::vector<cloud::engine::PendingRecordZoneChange>& c) override {
    for (const auto& change : c) {
      recordSaves.push_back(change.saveRecord.recordName);
      // Each added change gets the next epoch, starting at 1, so removeIfUnchanged can tell a
      // re-added change from the one it was given.
      pending.push_back({change, nextEpoch++});
    }
  }
  void remove(const std::vector<cloud::engine::PendingRecordZoneChange>& c) override {
    // Epoch 0 matches any epoch, so remove drops every equal entry.
    for (const auto& change : c) removeIfUnchanged(change, 0);
  }
  void removeIfUnchanged(const cloud::engine::PendingRecordZoneChange& change, uint64_t epoch) override {
    // The name is logged even when no pending entry matches.
    removed.push_back(change.saveRecord.recordName);
    std::erase_if(pending, [&](const auto& e) { return e.change == change && (epoch == 0 || e.epoch == epoch); });
  }
  std::vector<cloud::engine::PendingChangeEntry> pendingRecordZoneChanges() const override { return pending; }
  void fetchChanges(cloud::engine::FetchChangesOptions, cloud::engine::Completion done) override {
    ++fetches;
    // Completes at once on the caller's thread with the preset error; nullopt reports success.
    done(fetchError);
  }
  void sendChanges(cloud::engine::SendChangesOptions, cloud::engine::Completion done) override {
    ++sends;
    done(sendError);
  }

  std::string containerId;
  bool hadState = false;
  std::vector<cloud::engine::PendingDatabaseChange> zoneSaves;
  std::vector<std::string> recordSaves;
  std::vector<std::string> removed;
  std::vector<cloud::engine::PendingChangeEntry> pending;
  uint64_t nextEpoch = 1;
  int fetches = 0, sends = 0;
  std::optional<cloud::CloudError> fetchError, sendError;
};

struct Emitted {
  std::string name;
  nm::Object body;
};

// A controller on a manual main queue and fake engines; every engine it makes is kept.
struct ControllerRig {
  ControllerRig() {
    env.mainActor = main.get();
    env.providerExecutor = &inlineExecutor;
    env.paths = home.paths();
    env.syncSupported = [] { return true; };
    env.makeEngine = [this](const std::string& id, std::optional<cloud::engine::StateSerialization> state,
                            std::weak_ptr<cloud::engine::EngineDelegate>) {
      auto e = std::make_shared<FakeEngine>();
      e->containerId = id;
      e->hadState = state.has_value();
      engines.push_back(e);
      return e;
    };
    controller = std::make_shared<SyncEngineController>(
        "iCloud.test", [this](const std::string& n, nm::Object b) { events.push_back({n, std::move(b)}); }, env);
  }
  // Requires that the controller has made at least one engine.
  FakeEngine& engine() { return *engines.back(); }
  // Delivers one event from the current engine and runs the main queue.
  void deliver(cloud::engine::Event event, cloud::engine::Engine* from = nullptr) {
    bool done = false;
    // Without from, the event is attributed to the controller's current engine. runDue then runs
    // what the controller posted to the main queue, so its effects are visible when deliver
    // returns.
    controller->handleEvent(std::move(event), from ? *from : *controller->engine(), [&] { done = true; });
    main->runDue();
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name);
    return names;
  }

  TempHome home;
  std::shared_ptr<platform::ManualQueue> main = platform::ManualQueue::make("main");
  InlineExecutor inlineExecutor;
  SyncEnvironment env;
  std::vector<std::shared_ptr<FakeEngine>> engines;
  std::vector<Emitted> events;
  std::shared_ptr<SyncEngineController> controller;
};

// Defaults to change time 100 and version 1, with payload {"x":1}, not deleted and no file.
inline PendingRecord pendingRecord(std::string table, std::string id, int64_t t = 100, int64_t v = 1) {
  return PendingRecord{std::move(table), std::move(id), "{\"x\":1}", t, v, false, std::nullopt, false};
}

// A record as the server would send it back.
inline cloud::Record serverRecord(const std::string& type, const std::string& name, int64_t t, int64_t v,
                                  std::string tag = "1-1") {
  cloud::Record r(type, {name, "Arbelune"});
  r.set("payload", std::string("{\"server\":true}"));
  r.set("updatedAtMs", t);
  r.set("ver", v);
  r.set("del", int64_t{0});
  // Clearing changed keys after the sets makes the record look freshly fetched; the given tag and
  // 1 then become its server state.
  r.clearChangedKeys();
  r.setServerState(std::move(tag), 1);
  return r;
}

inline const nm::Value* field(const nm::Object& o, const char* key) { return nm::find(o, key); }

}  // namespace synctest
