// Devices of the sync as separate processes of the application's own runner,
// sharing one cloud store: what one device queues reaches the other, with its
// files; conflicting edits settle by change time, then version; a zone reset
// asks every device for a full upload; a device killed after queueing sends
// after its restart; the engine syncs on its own schedule; an edit of the
// account file is noticed without a sync; other users see nothing.

#include <signal.h>

#include <fstream>
#include <random>

#include "tests/quenlow-sync/device_processes.h"

namespace synctest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// `count` songs "<prefix>0"… at time `t`, each with a file of random bytes in `documents`.
json songsWithFiles(const fs::path& documents, const std::string& prefix, int count, int64_t t) {
  std::mt19937 random(42);
  json records = json::array();
  for (int i = 0; i < count; ++i) {
    const std::string id = prefix + std::to_string(i);
    std::string bytes(1024 + random() % (63 * 1024), '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    fs::create_directories(documents / "scores");
    std::ofstream(documents / "scores" / (id + ".bin"), std::ios::binary) << bytes;
    records.push_back(song(id, t, 1, true));
  }
  return records;
}

const json* inboundRecord(const json& result, const std::string& id) {
  const json* found = nullptr;
  for (const auto& r : result["inbound"]) {
    if (r.value("id", "") == id) found = &r;  // the last one counts
  }
  return found;
}

}  // namespace

TEST_P(TwoDevices, RecordsAndTheirFilesReachTheOtherDeviceByteForByte) {
  const json records = songsWithFiles(a.documents(), "s", 100, 100);
  uploadAndFetch(records);
  EXPECT_EQ(serverRecords("alice").size(), 100u);
  for (const auto& r : records) {
    const std::string rel = r["fileRelPath"];
    const std::string mine = readFile(a.documents() / rel);
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(readFile(b.documents() / rel), mine) << rel;
  }
  // B's application receives A's dictionaries as A queued them.
  const auto again = run("B fetches nothing new", b, {{"kick", "1"}});
  EXPECT_TRUE(again["inbound"].empty());
}

TEST_P(TwoDevices, ConflictingEditsSettleByChangeTimeInEitherDirection) {
  uploadAndFetch(json::array({song("s1", 100, 1), song("s2", 100, 1)}));

  // B edits both songs and is stopped before its engine sends (killed once they
  // are queued: a clean quit may outlast the send delay in a slow build); then
  // A edits them too and syncs.
  auto edited = launch(b, {{"records", json::array({song("s1", 200, 2), song("s2", 500, 2)}).dump()},
                           {"queue", "1"}, {"hang", "1"}});
  ASSERT_TRUE(edited->waitForLine("queued", seconds(60)));
  edited->kill(SIGKILL);
  EXPECT_EQ(edited->wait(seconds(10)), 128 + SIGKILL);
  ASSERT_EQ(integerField(serverRecords("alice").at("songs_s2"), "updatedAtMs"), 100) << "B sent before it quit";
  run("A edits s1 (t=300) and s2 (t=400) and syncs", a,
      {{"records", json::array({song("s1", 300, 2), song("s2", 400, 2)}).dump()}, {"queue", "1"}, {"kick", "1"},
       {"waitAcks", "2"}});

  // B's older s1 gives way to A's; B's newer s2 replaces A's.
  const auto merged = run("B restarts and syncs", b, {{"kick", "1"}, {"waitAcks", "1"}, {"waitInbound", "2"}});
  EXPECT_EQ(ackedIds(merged), std::vector<std::string>{"s2"});
  ASSERT_TRUE(inboundRecord(merged, "s1"));
  EXPECT_EQ((*inboundRecord(merged, "s1"))["updatedAtMs"], 300);
  EXPECT_TRUE(json::parse(readFile(b.pendingFile())).empty());
  const auto back = run("A fetches B's s2", a, {{"kick", "1"}, {"waitInbound", "1"}});
  ASSERT_TRUE(inboundRecord(back, "s2"));
  EXPECT_EQ((*inboundRecord(back, "s2"))["updatedAtMs"], 500);

  const auto server = serverRecords("alice");
  EXPECT_EQ(integerField(server.at("songs_s1"), "updatedAtMs"), 300);
  EXPECT_EQ(integerField(server.at("songs_s2"), "updatedAtMs"), 500);
}

TEST_P(TwoDevices, AZoneResetMakesEveryDeviceUploadAgain) {
  const json records = songsWithFiles(a.documents(), "s", 100, 100);
  uploadAndFetch(records);
  ASSERT_TRUE(backend->resetZone("alice", "Arbelune"));
  EXPECT_TRUE(serverRecords("alice").empty());

  const auto again = run("A uploads everything after the reset", a,
                         {{"records", records.dump()}, {"kick", "1"}, {"waitAcks", "100"}});
  EXPECT_EQ(again["reuploads"], 1);
  EXPECT_EQ(serverRecords("alice").size(), 100u);
  // B learns of the reset too, although A has made the zone again meanwhile.
  const auto other = run("B syncs after the reset", b, {{"kick", "1"}, {"waitInbound", "100"}});
  EXPECT_EQ(other["reuploads"], 1);
}

TEST_P(TwoDevices, RecordsQueuedJustBeforeASigkillAreSentAfterTheRestart) {
  uploadAndFetch(json::array({song("s1", 100, 1)}));
  json queued = json::array();
  for (int i = 0; i < 10; ++i) queued.push_back(song("k" + std::to_string(i), 200, 1));

  const auto started = std::chrono::steady_clock::now();
  auto device = launch(a, {{"records", queued.dump()}, {"queue", "1"}, {"hang", "1"}});
  ASSERT_TRUE(device->waitForLine("queued", seconds(60)));
  device->kill(SIGKILL);
  EXPECT_EQ(device->wait(seconds(10)), 128 + SIGKILL);
  std::printf("[ step     ] A queues 10 records and is killed: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started).count()));
  EXPECT_FALSE(serverRecords("alice").count("songs_k0")) << "sent before the kill: the case proves nothing";
  EXPECT_EQ(json::parse(readFile(a.pendingFile())).size(), 10u);

  const auto restarted = run("A restarts and syncs", a, {{"kick", "1"}, {"waitAcks", "10"}});
  auto acked = ackedIds(restarted);
  std::sort(acked.begin(), acked.end());
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back("k" + std::to_string(i));
  EXPECT_EQ(acked, expected);
  EXPECT_EQ(serverRecords("alice").size(), 11u);
  EXPECT_TRUE(json::parse(readFile(a.pendingFile())).empty());
}

TEST_P(TwoDevices, WithoutSyncNowTheEnginesSendAndReceiveOnTheirOwn) {
  auto listener = launch(b, {{"waitInbound", "5"}});
  ASSERT_TRUE(listener->waitForLine("started", seconds(60)));
  json records = json::array();
  for (int i = 0; i < 5; ++i) records.push_back(song("s" + std::to_string(i), 100, 1));
  const auto started = std::chrono::steady_clock::now();
  const auto up = run("A uploads 5 records on the engine's schedule", a, {{"records", records.dump()}, {"waitAcks", "5"}});
  EXPECT_EQ(ackedIds(up).size(), 5u);
  const auto line = listener->waitForLine("result ", seconds(60));
  std::printf("[ step     ] B receives them on the engine's schedule: %lld ms after A started\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started).count()));
  ASSERT_TRUE(line);
  EXPECT_EQ(json::parse(line->substr(7))["inbound"].size(), 5u);
  EXPECT_EQ(listener->wait(seconds(30)), 0);
}

// An edit of the account file signs out or switches a running device, with no sync asked for.
TEST_P(TwoDevices, ARunningDeviceFollowsEditsOfTheAccountFile) {
  struct Row {
    std::string name;
    std::optional<std::string> newAccount;  // none: the file is removed
    std::vector<std::string> order;          // what follows the start and its sign-in
  };
  const std::vector<Row> rows = {
      {"sign-out", std::nullopt, {"onAccountStatus noAccount"}},
      {"switch", backend->accountFile("bob"), {"onFullReuploadNeeded", "onAccountStatus available"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceHome device(root, row.name, root.root / (row.name + "-config"));
    writeAccount(device, "alice");
    const std::vector<std::string> start = {"onFullReuploadNeeded", "onAccountStatus available"};
    auto process = launch(device, {{"waitEvents", std::to_string(start.size() + row.order.size())}});
    ASSERT_TRUE(process->waitForLine("event onAccountStatus {\"status\":\"available\"}", seconds(60)));
    const auto edited = std::chrono::steady_clock::now();
    const fs::path file = device.configHome / "arbelune" / "cloud-account.json";
    if (row.newAccount) {
      root.write(file, *row.newAccount);
    } else {
      fs::remove(file);
    }
    const auto line = process->waitForLine("result ", seconds(30));
    std::printf("[ step     ] the device notices the %s: %lld ms after the edit\n", row.name.c_str(),
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - edited).count()));
    ASSERT_TRUE(line);
    auto expected = start;
    expected.insert(expected.end(), row.order.begin(), row.order.end());
    EXPECT_EQ(json::parse(line->substr(7))["order"].get<std::vector<std::string>>(), expected);
    EXPECT_EQ(process->wait(seconds(30)), 0);
  }
}

TEST_P(TwoDevices, AnotherUserReadsNoneOfTheFirstUsersRecords) {
  uploadAndFetch(json::array({song("s1", 100, 1), song("s2", 100, 1)}));
  DeviceHome carol(root, "carol", root.root / "carol-config");
  writeAccount(carol, "carol");
  const auto theirs = run("carol syncs", carol, {{"kick", "1"}});
  EXPECT_TRUE(theirs["inbound"].empty());
  EXPECT_TRUE(serverRecords("carol").empty());
  EXPECT_EQ(serverRecords("alice").size(), 2u);
}

}  // namespace synctest
