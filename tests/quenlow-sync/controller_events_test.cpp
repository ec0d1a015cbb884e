/*
 * Drives a started ControllerRig by delivering engine events to it directly, then checks how the
 * controller reacts. It looks at the events it raises toward JavaScript (kept in rig.events), what
 * stays in its pending and system-fields maps and files, and which zone and record saves it asks
 * of the engine. Each test builds a fresh StartedRig, and table-driven tests build one per row.
 * Each row streams its code or name into every expectation, so a failure names its row.
 */
#include <gtest/gtest.h>

#include "modules/quenlow-sync/record_mapping.h"
#include "tests/quenlow-sync/sync_fixture.h"

namespace {

using namespace cloud::engine;
using synctest::ControllerRig;
using synctest::field;
using synctest::pendingRecord;
using synctest::serverRecord;

// A rig whose controller has already started. start answers false on success. The events start
// raised, such as onFullReuploadNeeded for an empty state folder, are cleared, but the engine
// saves start made are kept, which later zoneSaves counts rely on.
struct StartedRig : ControllerRig {
  StartedRig() {
    EXPECT_FALSE(controller->start());
    events.clear();
  }
};

// Sign-out and an account switch are expected to differ: one only reports, the other wipes pending
// work and files and builds a second engine.
TEST(ControllerAccount, SignOutOnlyReportsAndSwitchStartsOverFromNothing) {
  StartedRig rig;
  rig.controller->queueUpserts({pendingRecord("songs", "1")});
  // Sign-out raises only the status event, and the queued record's pending file must survive it.
  rig.deliver(AccountChange{AccountChange::Type::signOut});
  EXPECT_EQ(rig.eventNames(), std::vector<std::string>{"onAccountStatus"});
  EXPECT_EQ(*field(rig.events[0].body, "status"), nm::Value("noAccount"));
  EXPECT_TRUE(std::filesystem::exists(rig.controller->pendingURL()));

  rig.events.clear();
  // The switch must ask for a full upload before it reports the new status. It empties the pending
  // map, removes both files and creates a second engine.
  rig.deliver(AccountChange{AccountChange::Type::switchAccounts});
  EXPECT_EQ(rig.eventNames(), (std::vector<std::string>{"onFullReuploadNeeded", "onAccountStatus"}));
  EXPECT_TRUE(rig.controller->pending().empty());
  EXPECT_FALSE(std::filesystem::exists(rig.controller->pendingURL()));
  EXPECT_FALSE(std::filesystem::exists(rig.controller->fieldsURL()));
  EXPECT_EQ(rig.engines.size(), 2u);
}

// A deleted zone named Other raises nothing; only deletion of the Arbelune zone resets system
// fields and saves the zone again.
TEST(ControllerZones, OnlyTheOwnZoneDeletionAsksForAFullUpload) {
  StartedRig rig;
  rig.deliver(FetchedDatabaseChanges{{{"Other"}}});
  EXPECT_TRUE(rig.events.empty());
  // Fetching a record first gives the controller a system-fields entry, so the later check that
  // fieldsURL holds {} proves the deletion cleared it.
  rig.deliver(FetchedRecordZoneChanges{{serverRecord("songs", "songs_1", 1, 1)}, {}});
  rig.events.clear();
  rig.deliver(FetchedDatabaseChanges{{{"Arbelune"}}});
  EXPECT_EQ(rig.eventNames(), std::vector<std::string>{"onFullReuploadNeeded"});
  EXPECT_EQ(rig.home.read(rig.controller->fieldsURL()), "{}");
  // One zone save comes from start, which found no state, and one from the deletion.
  EXPECT_EQ(rig.engine().zoneSaves.size(), 2u);  // start's and the deletion's
}

TEST(ControllerFetched, ModificationsThenDeletionsWithIdsStrippedOfTheirType) {
  StartedRig rig;
  // Names lose their table prefix: songs_42 becomes id 42, while x, which has no prefix, is
  // reported as it is. Modifications come before deletions in one onInbound array, so index 2 is
  // the deletion of songs_7.
  rig.deliver(FetchedRecordZoneChanges{{serverRecord("songs", "songs_42", 1, 1), serverRecord("songs", "x", 1, 1)},
                                      {{{"songs_7", "Arbelune"}, "songs"}, {{"y", "Arbelune"}, "songs"}}});
  ASSERT_EQ(rig.eventNames(), std::vector<std::string>{"onInbound"});
  const auto& records = *field(rig.events[0].body, "records")->getIf<nm::Array>();
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(*field(*r.getIf<nm::Object>(), "id")->getIf<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"42", "x", "7", "y"}));
  EXPECT_EQ(*field(*records[2].getIf<nm::Object>(), "deleted"), nm::Value(true));
  // System fields are kept under the full record name, prefix included.
  EXPECT_EQ(rig.controller->systemFields().count("songs_42"), 1u);

  rig.events.clear();
  // With the fields file removed, even an empty fetch result is expected to write it again,
  // without raising an event.
  std::filesystem::remove(rig.controller->fieldsURL());
  rig.deliver(FetchedRecordZoneChanges{});
  EXPECT_TRUE(rig.events.empty());
  EXPECT_TRUE(std::filesystem::exists(rig.controller->fieldsURL()));
}

// A pending record at time 100 loses to the server's 200 and leaves the pending map. One at 300
// beats 200 and stays, yet both fetched records are still reported inbound.
TEST(ControllerFetched, TheNewerSideOfAFetchedRecordAndAPendingChangeWins) {
  StartedRig rig;
  rig.controller->queueUpserts({pendingRecord("songs", "old", 100, 1), pendingRecord("songs", "new", 300, 1)});
  rig.deliver(FetchedRecordZoneChanges{{serverRecord("songs", "songs_old", 200, 1),
                                        serverRecord("songs", "songs_new", 200, 1)}, {}});
  EXPECT_EQ(rig.controller->pending().count("songs_old"), 0u);
  EXPECT_EQ(rig.controller->pending().count("songs_new"), 1u);
  EXPECT_EQ(rig.eventNames(), std::vector<std::string>{"onInbound"});  // both still go to JavaScript
}

TEST(ControllerSent, AcknowledgesBeforeReportingALostConflict) {
  StartedRig rig;
  rig.controller->queueUpserts({pendingRecord("songs", "1", 100, 1), pendingRecord("songs", "2", 100, 1)});
  // The server copy at time 500 is newer than the local 100, so in the conflict below the local
  // side loses.
  auto server = std::make_shared<cloud::Record>(serverRecord("songs", "songs_2", 500, 1, "1-9"));
  // songs_1 was saved and pending, so it is acknowledged. songs_9 was saved but never pending.
  // songs_2 failed with a changed-record conflict that the server's newer copy wins, so it leaves
  // the pending map and is reported inbound after onSaved.
  rig.deliver(SentRecordZoneChanges{{serverRecord("songs", "songs_1", 100, 1), serverRecord("songs", "songs_9", 1, 1)},
                                    {{serverRecord("songs", "songs_2", 100, 1),
                                      cloud::CloudError{cloud::kServerRecordChanged, "changed", server}}}});
  ASSERT_EQ(rig.eventNames(), (std::vector<std::string>{"onSaved", "onInbound"}));
  EXPECT_EQ(field(rig.events[0].body, "acks")->getIf<nm::Array>()->size(), 1u);  // songs_9 was not pending
  EXPECT_TRUE(rig.controller->pending().empty());
  // Fields are stored for all three: the two saved records and the conflict's server copy.
  EXPECT_EQ(rig.controller->systemFields().size(), 3u);
}

// Version 2 at time 200 is queued while the server confirms version 1 at time 100. The
// confirmation does not match what is pending, so nothing is acknowledged, the record stays
// pending and is handed to the engine again.
TEST(ControllerSent, ANewerVersionQueuedDuringTheSendIsNotAcknowledged) {
  StartedRig rig;
  rig.controller->queueUpserts({pendingRecord("songs", "1", 200, 2)});
  rig.engine().recordSaves.clear();
  rig.deliver(SentRecordZoneChanges{{serverRecord("songs", "songs_1", 100, 1)}, {}});
  EXPECT_TRUE(rig.events.empty());
  EXPECT_EQ(rig.controller->pending().count("songs_1"), 1u);
  EXPECT_EQ(rig.engine().recordSaves, std::vector<std::string>{"songs_1"});
}

// Each row pairs a send error code with the events it expects, the status code those events carry,
// and the zone and record saves made after the failure. Every row keeps both records pending.
TEST(ControllerSent, FailureCodes) {
  struct Row {
    int code;
    std::vector<std::string> events;
    std::string statusCode;
    size_t zoneSaves, recordSaves;
  };
  for (const Row& row : {Row{3, {}, "", 0, 0}, Row{4, {}, "", 0, 0}, Row{6, {}, "", 0, 0}, Row{7, {}, "", 0, 0},
                         Row{23, {}, "", 0, 0}, Row{9, {"onSyncStatus"}, "notAuthenticated", 0, 0},
                         Row{25, {"onSyncStatus"}, "quotaExceeded", 0, 0}, Row{11, {}, "", 0, 2},
                         Row{15, {"onSyncStatus"}, "other", 0, 0},
                         Row{26, {"onFullReuploadNeeded"}, "", 1, 2}, Row{28, {"onFullReuploadNeeded"}, "", 1, 2}}) {
    StartedRig rig;
    rig.controller->queueUpserts({pendingRecord("songs", "1"), pendingRecord("songs", "2")});
    // Gives songs_1 a system-fields entry first, so codes 11 and 26 can show that the failure
    // clears it.
    rig.deliver(FetchedRecordZoneChanges{{serverRecord("songs", "songs_1", 1, 0)}, {}});
    rig.events.clear();
    rig.engine().zoneSaves.clear();
    rig.engine().recordSaves.clear();
    const cloud::CloudError error{row.code, "why", nullptr};
    rig.deliver(SentRecordZoneChanges{{}, {{serverRecord("songs", "songs_1", 1, 1), error},
                                           {serverRecord("songs", "songs_2", 1, 1), error}}});
    std::vector<std::string> expected;
    // Codes 26 and 28 expect their event once for the whole batch; every other listed event is
    // expected once per failed record, so twice here.
    for (const auto& e : row.events) expected.insert(expected.end(), row.code == 26 || row.code == 28 ? 1 : 2, e);
    EXPECT_EQ(rig.eventNames(), expected) << row.code;
    if (!row.statusCode.empty()) {
      EXPECT_EQ(*field(rig.events[0].body, "code"), nm::Value(row.statusCode)) << row.code;
    }
    if (row.code == 15) {
      EXPECT_EQ(*field(rig.events[0].body, "message"), nm::Value("15: why"));
    }
    EXPECT_EQ(rig.engine().zoneSaves.size(), row.zoneSaves) << row.code;
    EXPECT_EQ(rig.engine().recordSaves.size(), row.recordSaves) << row.code;
    EXPECT_EQ(rig.controller->pending().size(), 2u) << row.code;
    if (row.code == 11 || row.code == 26) {
      EXPECT_TRUE(rig.controller->systemFields().empty()) << row.code;
    }
  }
}

// Each row sets the server and local (updatedAtMs, ver) pairs. The local side wins only when it is
// pending and newer by time, then by version. A winner stays pending and is saved again with no
// event; a loser is dropped and reported inbound.
TEST(ControllerSent, ConflictRule) {
  struct Row {
    const char* name;
    std::optional<std::pair<int64_t, int64_t>> server;  // nothing: no "updatedAtMs"/"ver" fields
    std::optional<std::pair<int64_t, int64_t>> local;   // nothing: not pending
    bool localWins;
  };
  // A later time beats a lower version, as in "newer time". Equal pairs go to the server. A server
  // copy without the fields loses to local (5,1), and -1 against 0 is compared as a signed number.
  for (const Row& row : {Row{"older version", {{100, 3}}, {{100, 4}}, true},
                         Row{"equal", {{100, 4}}, {{100, 4}}, false},
                         Row{"newer time", {{101, 0}}, {{100, 9}}, false},
                         Row{"missing fields", std::nullopt, {{5, 1}}, true},
                         Row{"signed compare", {{-1, 0}}, {{0, 0}}, true},
                         Row{"not pending", {{1, 1}}, std::nullopt, false}}) {
    StartedRig rig;
    if (row.local) rig.controller->queueUpserts({pendingRecord("songs", "1", row.local->first, row.local->second)});
    rig.engine().recordSaves.clear();
    // Built by hand so that a row can leave out updatedAtMs and ver entirely.
    cloud::Record server("songs", {"songs_1", "Arbelune"});
    if (row.server) {
      server.set("updatedAtMs", row.server->first);
      server.set("ver", row.server->second);
    }
    server.setServerState("1-5", 1);
    rig.deliver(SentRecordZoneChanges{{}, {{serverRecord("songs", "songs_1", 0, 0),
                                            {cloud::kServerRecordChanged, "c", std::make_shared<cloud::Record>(server)}}}});
    EXPECT_EQ(rig.controller->pending().count("songs_1"), row.localWins ? 1u : 0u) << row.name;
    EXPECT_EQ(rig.engine().recordSaves.size(), row.localWins ? 1u : 0u) << row.name;
    EXPECT_EQ(rig.eventNames(), row.localWins ? std::vector<std::string>{} : std::vector<std::string>{"onInbound"})
        << row.name;
    // In every row, winning or losing, the server copy's system fields are stored.
    EXPECT_EQ(rig.controller->systemFields().count("songs_1"), 1u) << row.name;
  }
  // A conflict error that carries no server record drops the pending record and raises no event.
  StartedRig rig;
  rig.controller->queueUpserts({pendingRecord("songs", "1")});
  rig.deliver(SentRecordZoneChanges{{}, {{serverRecord("songs", "songs_1", 0, 0), {cloud::kServerRecordChanged, "c", nullptr}}}});
  EXPECT_TRUE(rig.controller->pending().empty());
  EXPECT_TRUE(rig.events.empty());
}

// The copied shared_ptr keeps the replaced engine alive, so its reports can still be delivered
// after stop(true). The controller must ignore them: no state file is written and no event is
// raised.
TEST(ControllerEvents, ReportsFromAReplacedEngineAreIgnored) {
  StartedRig rig;
  auto old = rig.engines.back();
  rig.controller->stop(true);
  rig.deliver(StateUpdate{{"{}"}}, old.get());
  rig.deliver(WillSendChanges{}, old.get());
  EXPECT_FALSE(std::filesystem::exists(rig.controller->stateURL()));
  EXPECT_TRUE(rig.events.empty());
}

// Each of the four phase events maps to one phase value, and both "did" events return to idle.
TEST(ControllerEvents, PhasesOfFetchAndSend) {
  StartedRig rig;
  for (Event e : std::vector<Event>{WillFetchChanges{}, DidFetchChanges{}, WillSendChanges{}, DidSendChanges{}}) rig.deliver(e);
  std::vector<std::string> phases;
  for (const auto& e : rig.events) phases.push_back(*field(e.body, "phase")->getIf<std::string>());
  EXPECT_EQ(phases, (std::vector<std::string>{"fetching", "idle", "sending", "idle"}));
}

}  // namespace
