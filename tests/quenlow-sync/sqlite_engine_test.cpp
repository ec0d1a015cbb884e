// Two devices of one user on one SQLite cloud store, each with its own
// folders, driven through their controllers on the real engine.

#include <gtest/gtest.h>

#include <future>

#include "modules/quenlow-sync/cloud/container.h"
#include "modules/quenlow-sync/cloud/sqlite_database.h"
#include "modules/quenlow-sync/cloud/sync_engine.h"
#include "modules/quenlow-sync/record_mapping.h"
#include "platform/dispatch.h"
#include "tests/quenlow-sync/sync_fixture.h"

namespace {

using synctest::field;
namespace fs = std::filesystem;

// Runs the controller against the real engine on a SQLite cloud store. The fixture writes one
// account file for user alice that points at one SQLite file. Each Device builds a
// SyncEngineController in its own temporary home, and its engine factory opens a Container from
// that shared account file. Controller calls run on the device's serial main queue through onMain
// or kick. Emitted events are appended under a mutex so that take can filter them by name from the
// test thread. The last test talks to the SQLite database directly to check the store's own save
// rules.
struct Device {
  Device(const fs::path& accountFile) {
    SyncEnvironment env;
    env.mainActor = main.get();
    env.paths = home.paths();
    env.paths.accountFile = [accountFile] { return accountFile; };
    env.syncSupported = [] { return true; };
    // The factory captures the account file and this device's cache folder by value, so every
    // engine it makes opens the shared store. Automatic sync is off so that the tests drive syncs
    // through kick.
    env.makeEngine = [accountFile, cache = home.root / "cache"](const std::string& id, auto state, auto delegate)
        -> std::shared_ptr<cloud::engine::Engine> {
      auto container = cloud::Container::open(id, accountFile);
      cloud::engine::Configuration c;
      c.account = [container] { return container->currentAccount(); };
      c.stateSerialization = std::move(state);
      c.delegate = std::move(delegate);
      c.automaticallySync = false;
      c.assetCache = cache;
      return cloud::engine::SyncEngine::make(std::move(c));
    };
    controller = std::make_shared<SyncEngineController>(
        "iCloud.test",
        [this](const std::string& n, nm::Object b) {
          std::lock_guard lock(mutex);
          events.push_back({n, std::move(b)});
        },
        env);
  }
  // Runs f on the device's main queue and waits for it, so assertions inside run on the
  // controller's queue.
  void onMain(std::function<void()> f) { main->sync(std::move(f)); }
  // Posts kickSync to the main queue and blocks until its completion fills the promise; nullopt
  // means the sync ended without error. Capturing the promise by reference works because this
  // frame waits on the future before returning.
  std::optional<cloud::CloudError> kick() {
    std::promise<std::optional<cloud::CloudError>> done;
    main->post([&] { controller->kickSync([&](auto e) { done.set_value(e); }); });
    return done.get_future().get();
  }
  // Copies the bodies of every event with this name, in emission order. Events are not removed, so
  // later calls see earlier events again.
  std::vector<nm::Object> take(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<nm::Object> out;
    for (auto& e : events) {
      if (e.name == name) out.push_back(e.body);
    }
    return out;
  }
  // Adds up the sizes of the records arrays of all onInbound events so far; for example, events
  // with 2 and 1 records give 3.
  size_t inboundCount() {
    size_t n = 0;
    for (const auto& body : take("onInbound")) n += field(body, "records")->getIf<nm::Array>()->size();
    return n;
  }

  synctest::TempHome home;
  std::shared_ptr<platform::DispatchQueue> main = platform::makeSerialQueue("device.main");
  std::mutex mutex;
  std::vector<synctest::Emitted> events;
  std::shared_ptr<SyncEngineController> controller;
};

// Writes one account file naming the sqlite backend, the cloud file, user alice and container
// iCloud.test; every Device built from it shares that store.
struct TwoDevices : ::testing::Test {
  TwoDevices() {
    cloudFile = cloudHome.root / "cloud.sqlite";
    accountFile = cloudHome.root / "cloud-account.json";
    cloudHome.write(accountFile, R"({"backend":"sqlite","path":")" + cloudFile.string() +
                                     R"(","user":"alice","containers":["iCloud.test"]})");
  }
  synctest::TempHome cloudHome;
  fs::path cloudFile, accountFile;
};

// Payload and change time are both t, and the version is 1. Passing file attaches that document
// path and sets the final flag to match, so song("1", 100, "notes/a.pdf") carries its PDF.
PendingRecord song(const std::string& id, int64_t t, std::optional<std::string> file = std::nullopt) {
  return PendingRecord{"songs", id, "{\"t\":" + std::to_string(t) + "}", t, 1, false, file, file.has_value()};
}

TEST_F(TwoDevices, RecordsAndFilesTravelAndTheNewerSideOfAConflictWins) {
  Device a(accountFile), b(accountFile);
  // The content starts with a NUL byte, so its length of 5 is given explicitly; the byte
  // comparison on B later checks that the asset arrived intact.
  a.home.write(a.home.documents() / "notes" / "a.pdf", std::string("\x00\x01pdf", 5));
  a.onMain([&] {
    ASSERT_FALSE(a.controller->start());
    a.controller->queueUpserts({song("1", 100, "notes/a.pdf"), song("2", 100), song("3", 100)});
  });
  ASSERT_FALSE(a.kick());
  // All three upserts are acknowledged in the first onSaved event.
  EXPECT_EQ(field(a.take("onSaved").at(0), "acks")->getIf<nm::Array>()->size(), 3u);
  a.onMain([&] { EXPECT_TRUE(a.controller->pending().empty()); });

  b.onMain([&] { ASSERT_FALSE(b.controller->start()); });
  ASSERT_FALSE(b.kick());
  // B starts with nothing pending, and one kick fetches all three of A's records.
  EXPECT_EQ(b.inboundCount(), 3u);
  EXPECT_EQ(b.home.read(b.home.documents() / "notes" / "a.pdf"), std::string("\x00\x01pdf", 5));

  // A newer change on A, an older one on B: B's is dropped when it fetches.
  a.onMain([&] { a.controller->queueUpserts({song("2", 300)}); });
  ASSERT_FALSE(a.kick());
  b.onMain([&] { b.controller->queueUpserts({song("2", 200)}); });
  ASSERT_FALSE(b.kick());
  // B's older t=200 edit is not kept for retry once the server's t=300 is fetched.
  b.onMain([&] { EXPECT_TRUE(b.controller->pending().empty()); });

  // B newer than the server: it wins over A's fields and tag.
  b.onMain([&] { b.controller->queueUpserts({song("3", 500)}); });
  ASSERT_FALSE(b.kick());
  ASSERT_FALSE(a.kick());
  auto inbound = a.take("onInbound");
  ASSERT_FALSE(inbound.empty());
  // Only the final record of A's final inbound event is checked, and it must carry B's t=500.
  const auto& last = *field(inbound.back(), "records")->getIf<nm::Array>()->back().getIf<nm::Object>();
  EXPECT_EQ(*field(last, "updatedAtMs"), nm::Value(500));
}

TEST_F(TwoDevices, ALostZoneAsksForAFullUploadAndTheUploadRestoresIt) {
  Device a(accountFile);
  a.onMain([&] {
    ASSERT_FALSE(a.controller->start());
    a.controller->queueUpserts({song("1", 100)});
  });
  ASSERT_FALSE(a.kick());
  // The start itself may emit events, so clearing here leaves only the reaction to the purge for
  // the count below.
  a.events.clear();
  auto db = cloud::SqliteDatabase::open(cloudFile, "alice", "iCloud.test");
  // Purges the zone directly in the store, behind the controller. The next send then leads to one
  // onFullReuploadNeeded, and the following kick uploads again and gets acknowledged.
  ASSERT_TRUE(db && db->deleteZone("Arbelune", cloud::ZoneDeletionReason::purged));
  a.onMain([&] { a.controller->queueUpserts({song("1", 200)}); });
  ASSERT_FALSE(a.kick());
  EXPECT_EQ(a.take("onFullReuploadNeeded").size(), 1u);
  ASSERT_FALSE(a.kick());
  EXPECT_FALSE(a.take("onSaved").empty());
  a.onMain([&] { EXPECT_TRUE(a.controller->pending().empty()); });
}

TEST_F(TwoDevices, ServerRulesOfTheSqliteStore) {
  auto db = cloud::SqliteDatabase::open(cloudFile, "alice", "iCloud.test");
  ASSERT_TRUE(db);
  cloud::Record fresh("songs", recordIdFor("songs_1"));
  fresh.set("payload", std::string("a"));
  // Returns the single record's result, or wraps a whole-call error into a SaveResult with no
  // saved record.
  auto save = [&](const cloud::Record& r) {
    auto out = db->modifyRecords("Arbelune", {r});
    return out.value ? (*out.value)[0] : cloud::SaveResult{std::nullopt, out.error};
  };
  // Until saveZone succeeds, which it signals by returning no error, the zone does not exist and
  // every save is refused.
  EXPECT_EQ(save(fresh).error->code, cloud::kZoneNotFound);
  ASSERT_FALSE(db->saveZone("Arbelune"));
  auto first = save(fresh);
  ASSERT_TRUE(first.saved);
  EXPECT_EQ(save(fresh).error->code, cloud::kServerRecordChanged);  // new again for an existing name
  // Rebuilding from the saved record's system fields gives a record that carries the server's tag
  // but no field values.
  auto onTop = *cloud::Record::fromSystemFields(first.saved->encodeSystemFields());
  onTop.set("ver", int64_t{2});
  auto second = save(onTop);
  ASSERT_TRUE(second.saved);
  EXPECT_EQ(std::get<std::string>(*second.saved->get("payload")), "a");  // saves merge
  EXPECT_EQ(save(onTop).error->code, cloud::kServerRecordChanged);       // stale tag
  // Same name with another record type and a current tag is rejected as invalid arguments, not as
  // a tag conflict.
  cloud::Record wrongType("albums", recordIdFor("songs_1"));
  wrongType.setServerState(second.saved->changeTag(), 1);
  EXPECT_EQ(save(wrongType).error->code, cloud::kInvalidArguments);
  ASSERT_TRUE(db->hardDeleteRecord("Arbelune", "songs_1"));
  // After a hard delete, a save that carries the old tag finds no record.
  EXPECT_EQ(save(onTop).error->code, cloud::kUnknownItem);
  // With a quota of 10, a 100-byte payload cannot be stored.
  ASSERT_TRUE(db->setQuota(10));
  cloud::Record big("songs", recordIdFor("songs_2"));
  big.set("payload", std::string(100, 'x'));
  EXPECT_EQ(save(big).error->code, cloud::kQuotaExceeded);
  auto changes = db->fetchZoneChanges("Arbelune", {}, 200);
  ASSERT_TRUE(changes.value);
  // The hard delete of songs_1 shows up as exactly one deletion.
  EXPECT_EQ(changes.value->deletions.size(), 1u);
}

}  // namespace
