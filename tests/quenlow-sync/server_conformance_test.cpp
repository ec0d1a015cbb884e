// The server's rules, one table of cases run against every backend: the
// SQLite store always, the PostgreSQL cloud when the private test cluster
// runs (scripts/test-services.sh). Also, on PostgreSQL alone, what its roles
// and row-level security add: one user never reaches another's rows.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

#include "modules/quenlow-sync/cloud/pg_connection.h"
#include "modules/quenlow-sync/cloud/postgres_database.h"
#include "modules/quenlow-sync/cloud/server_rules.h"
#include "modules/quenlow-sync/cloud/sqlite_admin.h"
#include "modules/quenlow-sync/cloud/sqlite_database.h"
#include "tests/quenlow-sync/pg_test_env.h"
#include "tests/quenlow-sync/sync_fixture.h"

namespace {

namespace fs = std::filesystem;
using cloud::Record;
using cloud::ZoneDeletionReason;

// Every test uses this one zone name and keeps apart by container instead.
constexpr const char* kZone = "Arbelune";

// One backend's server: users' databases in a container, and its admin side.
class Server {
 public:
  // Servers are owned through unique_ptr<Server>, so the derived destructor must run to release
  // the temporary home or the admin connection.
  virtual ~Server() = default;
  // Each call opens a new handle, which lets the race and push tests hold two sessions as the same
  // user.
  virtual std::shared_ptr<cloud::Database> user(const std::string& name, const std::string& container) = 0;
  virtual cloud::CloudAdmin& admin() = 0;
};

// All users and containers share one SQLite file in a temporary home, kept apart by the user name
// and container passed to open.
class SqliteServer : public Server {
 public:
  std::shared_ptr<cloud::Database> user(const std::string& name, const std::string& container) override {
    return cloud::SqliteDatabase::open(file_, name, container);
  }
  cloud::CloudAdmin& admin() override { return admin_; }

 private:
  // Declaration order matters: home_ is built first, file_ is derived from its root, and admin_
  // from file_.
  synctest::TempHome home_;
  fs::path file_ = home_.root / "cloud.sqlite";
  cloud::SqliteAdmin admin_{file_};
};

// Holds an admin that PgTestServer::admin has already prepared, so the schema and the test users
// exist before any user() call.
class PostgresServer : public Server {
 public:
  PostgresServer(synctest::PgTestServer env, std::unique_ptr<cloud::PostgresAdmin> admin)
      : env_(std::move(env)), admin_(std::move(admin)) {}
  std::shared_ptr<cloud::Database> user(const std::string& name, const std::string& container) override {
    return cloud::PostgresDatabase::open(env_.conninfo(name), container);
  }
  cloud::CloudAdmin& admin() override { return *admin_; }

 private:
  synctest::PgTestServer env_;
  std::unique_ptr<cloud::PostgresAdmin> admin_;
};

// The parameter of ServerRules; PrintTo puts its name into the test output.
struct Backend {
  std::string name;
  // Nothing when the backend's server is not available here.
  std::function<std::unique_ptr<Server>()> make;
};

// Without this overload, gtest would print the Backend's raw bytes in parameter names and failure
// messages.
void PrintTo(const Backend& backend, std::ostream* os) { *os << backend.name; }

// When the environment names no cluster, this returns nullptr and the test skips. When a cluster
// is named but cannot be prepared, it also records a failure, so a broken cluster is not taken for
// an absent one.
std::unique_ptr<Server> postgresServer() {
  auto env = synctest::PgTestServer::fromEnvironment();
  if (!env) return nullptr;
  auto admin = env->admin();
  if (!admin) {
    ADD_FAILURE() << "the test cluster is running but cannot be prepared";
    return nullptr;
  }
  return std::make_unique<PostgresServer>(*env, std::move(admin));
}

// A record with no server state, payload a and ver 1, which the server takes as a create.
Record fresh(const std::string& name, std::string payload = "a") {
  Record r("songs", {name, kZone});
  r.set("payload", std::move(payload));
  r.set("ver", int64_t{1});
  return r;
}

// A change on top of the version the server answered, as a device makes it.
Record onTop(const Record& stored, int64_t ver) {
  // Carries only the system fields the server answered, with ver set and payload unset. The
  // success check relies on this to see the stored a survive the merge.
  auto r = *Record::fromSystemFields(stored.encodeSystemFields());
  r.set("ver", ver);
  return r;
}

class ServerRules : public ::testing::TestWithParam<Backend> {
 public:
  // When make gives nullptr the test skips before any handle is opened.
  void SetUp() override {
    server = GetParam().make();
    if (!server) GTEST_SKIP() << "no PostgreSQL test cluster (ARBELUNE_TEST_PG_HOST is unset)";
    alice = server->user("alice", container);
    ASSERT_TRUE(alice);
  }
  void TearDown() override {
    // setQuota takes a user but no container, so a quota left behind would reach later tests; tear
    // down lifts alice's.
    if (server) server->admin().setQuota("alice", std::nullopt);
  }

  // A batch-level error is turned into a SaveResult with no saved record, so callers check one
  // shape for both kinds of failure.
  cloud::SaveResult save(const Record& r, cloud::Database* db = nullptr) {
    auto out = (db ? db : alice.get())->modifyRecords(kZone, {r});
    if (!out.value) return {std::nullopt, out.error};
    EXPECT_EQ(out.value->size(), 1u);
    return out.value->at(0);
  }
  // On failure it returns the input so that an arrange step can carry on after the failed
  // expectation.
  Record saved(const Record& r) {
    auto result = save(r);
    EXPECT_TRUE(result.saved) << (result.error ? result.error->description : "");
    return result.saved ? *result.saved : r;
  }
  // An empty token reads from the start, and the default limit of 200 is above any count stored
  // here, so one page holds everything.
  cloud::ZoneChanges fetch(cloud::ZoneToken token = {}, int limit = 200) {
    auto out = alice->fetchZoneChanges(kZone, token, limit);
    EXPECT_TRUE(out.value) << (out.error ? out.error->description : "");
    return out.value.value_or(cloud::ZoneChanges{});
  }

  std::unique_ptr<Server> server;
  std::string container = synctest::uniqueContainer();
  std::shared_ptr<cloud::Database> alice;
};

// code 0 means the save must succeed. zoneFirst false leaves the zone uncreated, for the
// missing-zone case.
struct SaveCase {
  const char* name;
  // Prepares the server and answers the record to save.
  std::function<Record(ServerRules&, cloud::CloudAdmin&, const std::string& container)> arrange;
  int code;
  bool zoneFirst = true;
};

// Each case isolates one rule: missing zone, create over an existing name, current or stale tag,
// unknown item, type mismatch, lost zone, and quota.
TEST_P(ServerRules, EachSaveIsCheckedInTheServersOrder) {
  const std::vector<SaveCase> cases = {
      {"no zone", [](auto&, auto&, auto&) { return fresh("songs_1"); }, cloud::kZoneNotFound, false},
      {"a new record", [](auto&, auto&, auto&) { return fresh("songs_1"); }, 0},
      {"new again for an existing name",
       [](auto& t, auto&, auto&) {
         // A tagless create for a name that already exists conflicts instead of overwriting.
         t.saved(fresh("songs_1", "server"));
         return fresh("songs_1", "device");
       },
       cloud::kServerRecordChanged},
      {"on the current tag", [](auto& t, auto&, auto&) { return onTop(t.saved(fresh("songs_1")), 2); }, 0},
      {"on a stale tag",
       [](auto& t, auto&, auto&) {
         // Saving onTop(first, 2) moves the tag on, so onTop(first, 3) carries a stale one.
         const auto first = t.saved(fresh("songs_1"));
         t.saved(onTop(first, 2));
         return onTop(first, 3);
       },
       cloud::kServerRecordChanged},
      {"a tag for a record never saved",
       [](auto&, auto&, auto&) {
         // A tag for a name with no stored record answers unknown item, not a conflict.
         Record r("songs", {"songs_9", kZone});
         r.setServerState("1-9", 1);
         return r;
       },
       cloud::kUnknownItem},
      {"a record deleted for good",
       [](auto& t, auto& admin, auto& c) {
         const auto first = t.saved(fresh("songs_1"));
         // The admin removes the record outright, so the tag the device holds now names nothing.
         EXPECT_FALSE(admin.deleteRecord("alice", c, kZone, "songs_1"));
         return onTop(first, 2);
       },
       cloud::kUnknownItem},
      {"another type under the same name",
       [](auto& t, auto&, auto&) {
         const auto first = t.saved(fresh("songs_1"));
         // Same name and current tag under another type is rejected as invalid arguments.
         Record r("albums", first.recordID());
         r.setServerState(first.changeTag(), first.incarnation());
         return r;
       },
       cloud::kInvalidArguments},
      {"a deleted zone",
       [](auto& t, auto& admin, auto& c) {
         const auto first = t.saved(fresh("songs_1"));
         // A plain deletion answers zone not found, while purged and reset zones answer
         // user-deleted, even for a brand-new record such as songs_2.
         EXPECT_FALSE(admin.deleteZone("alice", c, kZone, ZoneDeletionReason::deleted));
         return onTop(first, 2);
       },
       cloud::kZoneNotFound},
      {"a purged zone",
       [](auto& t, auto& admin, auto& c) {
         const auto first = t.saved(fresh("songs_1"));
         EXPECT_FALSE(admin.deleteZone("alice", c, kZone, ZoneDeletionReason::purged));
         return onTop(first, 2);
       },
       cloud::kUserDeletedZone},
      {"a reset zone",
       [](auto& t, auto& admin, auto& c) {
         const auto first = t.saved(fresh("songs_1"));
         EXPECT_FALSE(admin.deleteZone("alice", c, kZone, ZoneDeletionReason::encryptedDataReset));
         return fresh("songs_2");
       },
       cloud::kUserDeletedZone},
      {"over the quota",
       [](auto&, auto& admin, auto&) {
         // A 10-byte quota against a 100-byte payload.
         EXPECT_FALSE(admin.setQuota("alice", 10));
         return fresh("songs_1", std::string(100, 'x'));
       },
       cloud::kQuotaExceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new container and handle per case keep zones, records and tags from earlier cases out.
    container = synctest::uniqueContainer();
    alice = server->user("alice", container);
    if (c.zoneFirst) {
      ASSERT_FALSE(alice->saveZone(kZone));
    }
    const Record toSave = c.arrange(*this, server->admin(), container);
    const auto result = save(toSave);
    // The quota is lifted before any assertion, so a failing case cannot leave it set for the next
    // one.
    server->admin().setQuota("alice", std::nullopt);
    if (c.code == 0) {
      ASSERT_TRUE(result.saved) << result.error->code << " " << result.error->description;
      EXPECT_FALSE(result.saved->changeTag().empty());
      // A new record has no tag, and an update must get a different one than it was sent with.
      EXPECT_NE(result.saved->changeTag(), toSave.changeTag());
      // Saves merge: keys the device did not set keep the stored values.
      EXPECT_EQ(std::get<std::string>(*result.saved->get("payload")), "a");
      continue;
    }
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, c.code) << result.error->description;
    EXPECT_FALSE(result.error->description.empty());
    // Only a conflict carries the server's version.
    if (c.code == cloud::kServerRecordChanged) {
      // The server's version comes along, fields and system fields.
      ASSERT_TRUE(result.error->serverRecord);
      EXPECT_EQ(result.error->serverRecord->recordType(), "songs");
      EXPECT_NE(result.error->serverRecord->changeTag(), toSave.changeTag());
      EXPECT_TRUE(result.error->serverRecord->get("payload"));
    }
  }
}

// The five creates are commits 1 to 5. The update moves songs_2 behind songs_5 as commit 6, and
// the admin delete of songs_3 is commit 7, reported once as a deletion with its type. With a limit
// of 2 the pages are songs_1 and songs_4, then songs_5 and songs_2, then the deletion.
TEST_P(ServerRules, ZoneChangesComeInCommitOrderPageByPageAndResumeFromTheToken) {
  ASSERT_FALSE(alice->saveZone(kZone));
  std::map<std::string, Record> stored;
  for (const char* name : {"songs_1", "songs_2", "songs_3", "songs_4", "songs_5"}) stored.emplace(name, saved(fresh(name)));
  saved(onTop(stored.at("songs_2"), 2));  // moves songs_2 behind the others
  ASSERT_FALSE(server->admin().deleteRecord("alice", container, kZone, "songs_3"));

  std::vector<std::string> seen;
  cloud::ZoneToken token;
  int pages = 0;
  // pages counts every fetch, including the last one, whose moreComing is false.
  for (bool more = true; more; ++pages) {
    auto page = fetch(token, 2);
    for (const auto& r : page.modifications) seen.push_back(r.recordID().recordName);
    for (const auto& d : page.deletions) seen.push_back("deleted " + d.recordID.recordName + " " + d.recordType);
    more = page.moreComing;
    token = page.newToken;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"songs_1", "songs_4", "songs_5", "songs_2", "deleted songs_3 songs"}));
  EXPECT_EQ(pages, 3);
  // seq counts each commit in the zone: seven in all.
  EXPECT_EQ(token.seq, 7);

  // A token already at the end gives nothing and comes back unchanged.
  const auto nothingNew = fetch(token);
  EXPECT_TRUE(nothingNew.modifications.empty() && nothingNew.deletions.empty());
  EXPECT_EQ(nothingNew.newToken, token);

  // A token from another incarnation of the zone counts as none.
  const auto all = fetch({token.incarnation + 1, token.seq});
  // The whole current zone comes back: four live records and the one deletion.
  EXPECT_EQ(all.modifications.size(), 4u);
  EXPECT_EQ(all.deletions.size(), 1u);
}

// For each reason, a fresh container gets a zone and a record, and the database token is noted
// before the admin deletes the zone. The database feed then reports the deletion with its reason,
// and a zone fetch from the old token fails with that reason's code. Recreating the zone shows it
// as changed with no deletion, the old tag becomes unknown, and the incarnation rises by one.
TEST_P(ServerRules, ALostZoneIsReportedWithItsReasonAndComesBackAsANewIncarnation) {
  const std::vector<std::pair<ZoneDeletionReason, int>> reasons = {
      {ZoneDeletionReason::deleted, cloud::kZoneNotFound},
      {ZoneDeletionReason::purged, cloud::kUserDeletedZone},
      {ZoneDeletionReason::encryptedDataReset, cloud::kUserDeletedZone},
  };
  for (const auto& [reason, code] : reasons) {
    SCOPED_TRACE(cloud::server::reasonName(reason));
    container = synctest::uniqueContainer();
    alice = server->user("alice", container);
    ASSERT_FALSE(alice->saveZone(kZone));
    const auto first = saved(fresh("songs_1"));
    auto before = alice->fetchDatabaseChanges(0);
    ASSERT_TRUE(before.value);
    EXPECT_EQ(before.value->changedZones, std::vector<std::string>{kZone});
    // Taken before the deletion to see how the server treats it afterwards.
    const auto oldToken = fetch().newToken;

    ASSERT_FALSE(server->admin().deleteZone("alice", container, kZone, reason));
    auto lost = alice->fetchDatabaseChanges(before.value->newToken);
    ASSERT_TRUE(lost.value);
    ASSERT_EQ(lost.value->deletions.size(), 1u);
    EXPECT_EQ(lost.value->deletions[0].zoneName, kZone);
    EXPECT_EQ(lost.value->deletions[0].reason, reason);
    EXPECT_EQ(alice->fetchZoneChanges(kZone, oldToken, 200).error->code, code);

    ASSERT_FALSE(alice->saveZone(kZone));
    auto back = alice->fetchDatabaseChanges(lost.value->newToken);
    ASSERT_TRUE(back.value);
    EXPECT_EQ(back.value->changedZones, std::vector<std::string>{kZone});
    EXPECT_TRUE(back.value->deletions.empty());
    // The old records are gone; what a device held of them no longer applies.
    EXPECT_EQ(save(onTop(first, 2)).error->code, cloud::kUnknownItem);
    const auto again = saved(fresh("songs_2"));
    EXPECT_EQ(again.incarnation(), first.incarnation() + 1);
    // The old token belongs to the previous incarnation, so it reads as none and returns all of
    // the new one: just songs_2.
    const auto page = fetch(oldToken);
    ASSERT_EQ(page.modifications.size(), 1u);
    EXPECT_EQ(page.modifications[0].recordID().recordName, "songs_2");
  }
  // Deleting a zone that does not exist answers an error.
  EXPECT_TRUE(server->admin().deleteZone("alice", container, "NoSuchZone", ZoneDeletionReason::deleted));
}

TEST_P(ServerRules, AssetsAreStoredOnceByContentAndComeBackByteForByte) {
  synctest::TempHome files;
  // Seed 7 makes the bytes the same on every run.
  std::string bytes(2 * (1 << 20) + 12345, '\0');  // three chunks, the last one short
  std::mt19937 random(7);
  for (auto& b : bytes) b = static_cast<char>(random());
  const auto file = files.root / "take.wav";
  files.write(file, bytes);

  auto id = alice->uploadAsset(file);
  ASSERT_TRUE(id.value) << id.error->description;
  // The same bytes uploaded again answer the same id.
  EXPECT_EQ(alice->uploadAsset(file).value, id.value);
  const auto back = files.root / "back.wav";
  ASSERT_FALSE(alice->downloadAsset(*id.value, back));
  EXPECT_EQ(files.read(back), bytes);

  // An id with no stored asset answers asset-not-available rather than an empty file.
  EXPECT_EQ(alice->downloadAsset("0000", files.root / "none")->code, cloud::kAssetNotAvailable);
  EXPECT_EQ(alice->uploadAsset(files.root / "missing.wav").error->code, cloud::kAssetFileNotFound);
  auto bob = server->user("bob", container);
  // bob, in the same container, cannot download alice's asset.
  EXPECT_EQ(bob->downloadAsset(*id.value, files.root / "bob.wav")->code, cloud::kAssetNotAvailable);
}

// Both sessions start with fresh(), so one create wins and the other conflicts. From then on, each
// round either commits, and the saved record becomes the known one, or conflicts, and the server's
// record does. In the end there is one record, the zone sequence equals the number of commits, and
// the tag is makeTag(1, commits).
TEST_P(ServerRules, RacingDevicesNeverLoseOrDoubleAChange) {
  ASSERT_FALSE(alice->saveZone(kZone));
  constexpr int kRounds = 100;
  std::atomic<int> commits{0};
  auto device = [&](std::shared_ptr<cloud::Database> db) {
    std::optional<Record> known;
    for (int i = 0; i < kRounds; ++i) {
      // ver is only the round number; the tag alone decides between a commit and a conflict.
      auto r = known ? onTop(*known, i) : fresh("songs_1");
      auto out = db->modifyRecords(kZone, {r});
      ASSERT_TRUE(out.value) << out.error->description;
      const auto& result = out.value->at(0);
      if (result.saved) {
        ++commits;
        known = *result.saved;
      } else {
        ASSERT_EQ(result.error->code, cloud::kServerRecordChanged);
        known = *result.error->serverRecord;
      }
    }
  };
  // Two handles as alice in one container, so the sessions can interleave.
  std::thread a(device, server->user("alice", container)), b(device, server->user("alice", container));
  a.join();
  b.join();
  const auto page = fetch();
  ASSERT_EQ(page.modifications.size(), 1u);
  EXPECT_EQ(page.newToken.seq, commits.load());
  EXPECT_EQ(page.modifications[0].changeTag(), cloud::server::makeTag(1, commits.load()));
}

// The cast gives the lambda the unique_ptr<Server> return type that the factory declares.
const Backend kSqlite{"Sqlite", [] { return std::unique_ptr<Server>(std::make_unique<SqliteServer>()); }};
const Backend kPostgres{"Postgres", postgresServer};

INSTANTIATE_TEST_SUITE_P(Sqlite, ServerRules, ::testing::Values(kSqlite));
// Both suites are always instantiated; the Postgres one skips in SetUp when no cluster is
// configured.
INSTANTIATE_TEST_SUITE_P(Postgres, ServerRules, ::testing::Values(kPostgres));

// A store the device may read but not write (opened read-only here, as a
// write-protected file or a read-only mount would give it) names the cause.
TEST(SqliteStore, AReadOnlyStoreSaysWhy) {
  synctest::TempHome home;
  const fs::path file = home.root / "cloud.sqlite";
  // A writable handle creates the file and the zone first; readOnly then opens it through a URI
  // with mode=ro.
  ASSERT_FALSE(cloud::SqliteDatabase::open(file, "alice", "c")->saveZone(kZone));
  auto readOnly = cloud::SqliteDatabase::open("file:" + file.string() + "?mode=ro", "alice", "c");
  ASSERT_TRUE(readOnly);
  const auto zone = readOnly->saveZone("Other");
  const auto batch = readOnly->modifyRecords(kZone, {fresh("songs_1")});
  ASSERT_TRUE(zone && batch.error);
  // A zone save and a record batch both fail with server-rejected and SQLite's message after a
  // cloud store prefix.
  for (const cloud::CloudError& e : {*zone, *batch.error}) {
    EXPECT_EQ(e.code, cloud::kServerRejectedRequest);
    EXPECT_EQ(e.description, "cloud store: attempt to write a readonly database");
  }
}

// Row-level security: carol works in the same container as alice and sees,
// changes and creates none of alice's rows, even through plain SQL.
TEST(PostgresIsolation, AUserNeverReachesAnotherUsersRows) {
  auto server = postgresServer();
  // Isolation needs PostgreSQL roles, so there is no SQLite counterpart.
  if (!server) GTEST_SKIP() << "no PostgreSQL test cluster (ARBELUNE_TEST_PG_HOST is unset)";
  const auto container = synctest::uniqueContainer();
  auto alice = server->user("alice", container);
  ASSERT_FALSE(alice->saveZone(kZone));
  auto out = alice->modifyRecords(kZone, {fresh("songs_1")});
  ASSERT_TRUE(out.value && out.value->at(0).saved);

  auto carol = server->user("carol", container);
  // In the same container carol sees no changed zone and cannot fetch alice's zone.
  EXPECT_TRUE(carol->fetchDatabaseChanges(0).value->changedZones.empty());
  EXPECT_EQ(carol->fetchZoneChanges(kZone, {}, 200).error->code, cloud::kZoneNotFound);
  ASSERT_FALSE(carol->saveZone(kZone));
  auto own = carol->modifyRecords(kZone, {fresh("songs_1", "carol's")});
  ASSERT_TRUE(own.value && own.value->at(0).saved);  // same name, her own record

  auto env = *synctest::PgTestServer::fromEnvironment();
  // A raw connection as carol goes around the database layer, so row-level security alone must
  // hold.
  auto sql = cloud::pg::Connection::open(*cloud::pg::parseConninfo(env.conninfo("carol")), nullptr);
  ASSERT_TRUE(sql);
  auto seen = sql->exec("SELECT count(*) FROM cloud.records WHERE owner = $1", {"alice"});
  ASSERT_TRUE(seen.ok());
  // Alice's rows are invisible, the update matches none of them, and the insert in her name fails
  // with SQLSTATE 42501.
  EXPECT_EQ(seen.integer(0, 0), 0);
  auto changed = sql->exec("UPDATE cloud.records SET fields = '{}' WHERE owner = $1 RETURNING 1", {"alice"});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed.rows(), 0);
  auto planted = sql->exec(
      "INSERT INTO cloud.records(owner, container, zone, name, type, tag, seq, fields) "
      "VALUES ($1, $2, $3, 'songs_2', 'songs', '1-9', 9, '{}')",
      {"alice", container, kZone});
  EXPECT_FALSE(planted.ok());
  EXPECT_EQ(planted.sqlstate(), "42501");
  auto quota = sql->exec("UPDATE cloud.users SET quota = NULL RETURNING 1");
  EXPECT_FALSE(quota.ok());  // limits are the server side's alone

  // Carol's songs_1 and her attempts left alice's record with its original payload.
  const auto page = alice->fetchZoneChanges(kZone, {}, 200);
  ASSERT_TRUE(page.value);
  ASSERT_EQ(page.value->modifications.size(), 1u);
  EXPECT_EQ(std::get<std::string>(*page.value->modifications[0].get("payload")), "a");
}

// Push: another session's commit moves the counter the engine watches; the
// session's own commits do not.
TEST(PostgresPush, AnotherSessionsCommitMovesTheChangeCounter) {
  auto server = postgresServer();
  if (!server) GTEST_SKIP() << "no PostgreSQL test cluster (ARBELUNE_TEST_PG_HOST is unset)";
  const auto container = synctest::uniqueContainer();
  auto watcher = server->user("alice", container), other = server->user("alice", container);
  ASSERT_FALSE(watcher->saveZone(kZone));
  // The counter is read before any record is saved, as the baseline.
  const int64_t start = watcher->changeCounter();
  ASSERT_TRUE(watcher->modifyRecords(kZone, {fresh("songs_1")}).value);
  // The watcher's own commit leaves its counter where it was.
  EXPECT_EQ(watcher->changeCounter(), start);

  ASSERT_TRUE(other->modifyRecords(kZone, {fresh("songs_2")}).value);
  // The counter moves asynchronously, so it is polled every 5 ms for up to 5 s instead of read
  // once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (watcher->changeCounter() == start && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(watcher->changeCounter(), start);
}

}  // namespace
