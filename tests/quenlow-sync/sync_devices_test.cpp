// Devices of the sync as separate processes of the application's own runner,
// sharing one cloud store: what one device queues reaches the other, with its
// files; conflicting edits settle by change time, then version; a zone reset
// asks every device for a full upload; a device killed during an upload
// sends every record exactly once after its restart; the engine syncs on its own schedule; an edit of the
// account file is noticed without a sync; other users see nothing.

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <thread>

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

  // B edits both songs and quits before its engine sends; then A edits them too and syncs.
  run("B edits s1 (t=200) and s2 (t=500) and quits", b,
      {{"records", json::array({song("s1", 200, 2), song("s2", 500, 2)}).dump()}, {"queue", "1"}});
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

// A device killed at 10 random moments of a 200-record upload, from just
// after the records are queued to the upload's end, and restarted each time
// to finish: every record reaches the server, nothing stays pending, and the
// other device receives each record exactly once. How long an upload takes
// is measured first, on an upload that is left to finish.
TEST_P(TwoDevices, ADeviceKilledDuringAnUploadSendsEveryRecordExactlyOnceAfterItsRestart) {
  uploadAndFetch(json::array({song("s1", 100, 1)}));
  std::vector<std::string> expected;
  auto twoHundred = [&](const std::string& prefix) {
    json records = json::array();
    for (int i = 0; i < 200; ++i) {
      records.push_back(song(prefix + std::to_string(i), 200, 1));
      expected.push_back(prefix + std::to_string(i));
    }
    return records;
  };
  auto upload = launch(a, {{"records", twoHundred("u_").dump()}, {"queue", "1"}, {"kick", "1"}, {"waitAcks", "200"}});
  ASSERT_TRUE(upload->waitForLine("queued", seconds(60)));
  const auto queuedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(upload->wait(seconds(60)), 0);
  const double uploadSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - queuedAt).count();

  const unsigned seed = std::random_device{}();
  std::printf("[ figures  ] a whole upload of 200 records took %.3f s; kill moments drawn from it with seed %u\n",
              uploadSec, seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moment(0, uploadSec);
  int midUpload = 0;
  for (int k = 0; k < 10; ++k) {
    const std::string prefix = "k" + std::to_string(k) + "_";
    auto device = launch(a, {{"records", twoHundred(prefix).dump()}, {"queue", "1"}, {"kick", "1"}, {"waitAcks", "200"}});
    ASSERT_TRUE(device->waitForLine("queued", seconds(60)));
    const double afterSec = moment(random);
    std::this_thread::sleep_for(std::chrono::duration<double>(afterSec));
    device->kill(SIGKILL);
    const int status = device->wait(seconds(10));
    EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << status;
    auto onServer = [&] {
      size_t n = 0;
      for (const auto& [name, record] : serverRecords("alice")) n += name.rfind("songs_" + prefix, 0) == 0;
      return n;
    };
    const size_t sentBefore = onServer();
    const json pendingRecords = json::parse(readFile(a.pendingFile()));
    const size_t pending = pendingRecords.size();
    midUpload += status != 0 && pending > 0;
    // Records the server took just before the kill come back from it as inbound, unacknowledged
    // (as every record the device has not fetched since it sent it does).
    const auto restarted = run("A restarts and syncs", a, {{"kick", "1"}, {"waitSettled", std::to_string(pending)}});
    std::map<std::string, int> settled;
    for (const auto& id : ackedIds(restarted)) ++settled[id];
    for (const auto& r : restarted.value("inbound", json::array())) settled[r.value("id", "")] += 0;
    for (const auto& r : pendingRecords) EXPECT_TRUE(settled.count(r.value("id", ""))) << r.value("id", "") << " never settled";
    for (const auto& [id, acks] : settled) EXPECT_LE(acks, 1) << id << " acknowledged twice";
    std::printf("[ figures  ] killed %.3f s after queueing%s: %zu of 200 on the server, %zu pending; after the restart "
                "%zu acknowledged, %zu came back as the server's, %zu on the server\n",
                afterSec, status == 0 ? " (the upload had finished)" : "", sentBefore, pending,
                ackedIds(restarted).size(), restarted.value("inbound", json::array()).size(), onServer());
    EXPECT_EQ(onServer(), 200u);
    EXPECT_TRUE(json::parse(readFile(a.pendingFile())).empty());
  }
  std::printf("[ figures  ] %d of 10 kills came while records were still pending\n", midUpload);
  const auto fetched = run("B fetches everything", b, {{"kick", "1"}, {"waitInbound", std::to_string(expected.size())}});
  std::map<std::string, int> received;
  for (const auto& r : fetched["inbound"]) ++received[r.value("id", "")];
  for (const auto& id : expected) EXPECT_EQ(received[id], 1) << id;
  EXPECT_EQ(received.size(), expected.size());
  std::printf("[ figures  ] B received %zu distinct records, each exactly once: %s\n", received.size(),
              std::all_of(received.begin(), received.end(), [](const auto& r) { return r.second == 1; }) ? "yes" : "no");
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
