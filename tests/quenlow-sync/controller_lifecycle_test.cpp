/*
 * Checks the controller's lifecycle against the files in the rig's state folder. start reads the
 * engine-state, pending and system-fields files and builds a new engine. queueUpserts writes
 * pending.json and hands each record to the engine. stop drops the engine and, with true, also
 * deletes the state. kickSync fetches and then sends. start answers false on success and true on
 * failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "modules/quenlow-sync/cloud/engine_state.h"
#include "modules/quenlow-sync/state_codec.h"
#include "tests/quenlow-sync/sync_fixture.h"

namespace {

using synctest::ControllerRig;
using synctest::pendingRecord;

// A default EngineState serialized to JSON, giving a state file that start can read.
std::string validEngineState() { return cloud::engine::EngineState{}.toJson(); }

// Only a missing or unparsable engine-state.json should lead start to save the zone and ask for a
// full upload. Every row expects the state folder to end with mode 0700.
TEST(ControllerStart, SavesTheZoneAndAsksForAFullUploadOnlyWithoutReadableState) {
  struct Row {
    const char* name;
    std::optional<std::string> engineState;
    bool expectReupload;
  };
  for (const Row& row : {Row{"no files", std::nullopt, true}, Row{"valid state", validEngineState(), false},
                         Row{"garbage state", std::string("{not json"), true}}) {
    ControllerRig rig;
    if (row.engineState) rig.home.write(rig.home.stateFolder() / "engine-state.json", *row.engineState);
    EXPECT_FALSE(rig.controller->start()) << row.name;
    EXPECT_EQ(rig.engine().zoneSaves.size(), row.expectReupload ? 1u : 0u) << row.name;
    EXPECT_EQ(rig.eventNames(), row.expectReupload ? std::vector<std::string>{"onFullReuploadNeeded"}
                                                   : std::vector<std::string>{})
        << row.name;
    struct stat st {};
    ASSERT_EQ(stat(rig.home.stateFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

// A second start without stop must build a new engine and queue every pending record on it again,
// songs_1 then songs_2.
TEST(ControllerStart, RestartReloadsFilesAndQueuesEveryPendingRecordOnANewEngine) {
  ControllerRig rig;
  ASSERT_FALSE(rig.controller->start());
  rig.controller->queueUpserts({pendingRecord("songs", "1"), pendingRecord("songs", "2")});
  auto* first = &rig.engine();
  ASSERT_FALSE(rig.controller->start());
  EXPECT_NE(&rig.engine(), first);
  EXPECT_EQ(rig.engine().recordSaves, (std::vector<std::string>{"songs_1", "songs_2"}));
  EXPECT_EQ(rig.controller->pending().size(), 2u);
}

// This pending file is expected to be rejected as a whole, so start begins with no pending records
// and queues nothing. The fields file beside it still loads its single entry.
TEST(ControllerStart, UnreadablePendingFileStartsEmpty) {
  ControllerRig rig;
  rig.home.write(rig.home.stateFolder() / "pending.json",
                 R"({"a_1":{"table":"a","id":"1","payloadJson":"","updatedAtMs":1,"version":1}})");
  rig.home.write(rig.home.stateFolder() / "systemfields.json", R"({"a_1":"eyJ9"})");
  ASSERT_FALSE(rig.controller->start());
  EXPECT_TRUE(rig.controller->pending().empty());
  EXPECT_EQ(rig.controller->systemFields().size(), 1u);
  EXPECT_TRUE(rig.engine().recordSaves.empty());
}

// A file where the state folder should be makes start report failure and leaves no engine.
TEST(ControllerStart, FailsWhenTheStateFolderIsAFile) {
  ControllerRig rig;
  rig.home.write(rig.home.stateFolder(), "in the way");
  EXPECT_TRUE(rig.controller->start());
  EXPECT_FALSE(rig.controller->engine());
}

// Two records with the same name: the map and the file keep the second, but the engine receives
// one save for each.
TEST(ControllerQueue, LaterRecordOfTheSameNameWinsAndEachChangeReachesTheEngine) {
  ControllerRig rig;
  ASSERT_FALSE(rig.controller->start());
  auto second = pendingRecord("songs", "1", 200, 2);
  rig.controller->queueUpserts({pendingRecord("songs", "1"), second});
  EXPECT_EQ(rig.controller->pending().at("songs_1"), second);
  EXPECT_EQ(rig.engine().recordSaves, (std::vector<std::string>{"songs_1", "songs_1"}));
  auto onDisk = decodePendingMap(rig.home.read(rig.controller->pendingURL()));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->at("songs_1"), second);
}

// An empty list writes no file and queues nothing.
TEST(ControllerQueue, EmptyListTouchesNothing) {
  ControllerRig rig;
  ASSERT_FALSE(rig.controller->start());
  rig.controller->queueUpserts({});
  EXPECT_FALSE(std::filesystem::exists(rig.controller->pendingURL()));
  EXPECT_TRUE(rig.engine().recordSaves.empty());
}

TEST(ControllerQueue, FailedWriteKeepsMemoryAndTheNextWriteStoresEverything) {
  ControllerRig rig;
  ASSERT_FALSE(rig.controller->start());
  std::filesystem::create_directories(rig.controller->pendingURL());  // a directory makes the rename fail
  rig.controller->queueUpserts({pendingRecord("songs", "1")});
  EXPECT_EQ(rig.controller->pending().size(), 1u);
  // Once the directory is gone, the next write must store both records, which proves the first one
  // stayed in memory after its failed write.
  std::filesystem::remove(rig.controller->pendingURL());
  rig.controller->queueUpserts({pendingRecord("songs", "2")});
  auto onDisk = decodePendingMap(rig.home.read(rig.controller->pendingURL()));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->size(), 2u);
}

// stop(false) keeps the files, so the next start resumes with state and queues songs_1 again.
// stop(true) then empties the map and removes all three files.
TEST(ControllerStop, DeletingStateEmptiesMapsAndRemovesFilesKeepingResumesFromThem) {
  ControllerRig rig;
  ASSERT_FALSE(rig.controller->start());
  rig.controller->queueUpserts({pendingRecord("songs", "1")});
  rig.home.write(rig.controller->stateURL(), validEngineState());
  rig.controller->stop(false);
  EXPECT_FALSE(rig.controller->engine());
  ASSERT_FALSE(rig.controller->start());
  EXPECT_TRUE(rig.engine().hadState);
  EXPECT_EQ(rig.engine().recordSaves, std::vector<std::string>{"songs_1"});

  rig.controller->stop(true);
  EXPECT_TRUE(rig.controller->pending().empty());
  for (const auto& f : {rig.controller->stateURL(), rig.controller->pendingURL(), rig.controller->fieldsURL()}) {
    EXPECT_FALSE(std::filesystem::exists(f)) << f;
  }
}

// Rows: without an engine the completion still runs with no error. A fetch error skips the send
// and reports fail's code. A send error reports it after both steps ran.
TEST(ControllerKick, FetchesThenSendsAndAFailedFetchSkipsTheSend) {
  struct Row {
    bool engine;
    std::optional<cloud::CloudError> fetchError, sendError;
    int fetches, sends;
    std::optional<int> code;
  };
  const cloud::CloudError fail{cloud::kNetworkFailure, "down", nullptr};
  for (const Row& row : {Row{false, {}, {}, 0, 0, {}}, Row{true, {}, {}, 1, 1, {}}, Row{true, fail, {}, 1, 0, 4},
                         Row{true, {}, fail, 1, 1, 4}}) {
    ControllerRig rig;
    if (row.engine) {
      ASSERT_FALSE(rig.controller->start());
      rig.engine().fetchError = row.fetchError;
      rig.engine().sendError = row.sendError;
    }
    // The nested optional tells "never called" apart from "called with no error".
    std::optional<std::optional<cloud::CloudError>> result;
    rig.controller->kickSync([&](std::optional<cloud::CloudError> e) { result = e; });
    // The main queue is run twice before the completion is required to have been called.
    rig.main->runDue();
    rig.main->runDue();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->has_value() ? std::optional<int>((*result)->code) : std::nullopt, row.code);
    if (row.engine) {
      EXPECT_EQ(rig.engine().fetches, row.fetches);
      EXPECT_EQ(rig.engine().sends, row.sends);
    }
  }
}

}  // namespace
