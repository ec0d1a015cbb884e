/*
 * Helpers for the TwoDevices fixture. DeviceHome gives each device its own folders through HOME
 * and XDG variables, while both devices share one config folder, so a single account file signs
 * both in. run launches the device bundle, waits for its "result " line and its exit, reports the
 * step's time and parses the JSON after the prefix. serverRecords reads the backend's copy of the
 * Arbelune zone for checks.
 */
#include "tests/quenlow-sync/device_processes.h"

#include <cstdio>

namespace synctest {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Used both for the result line and for the exit, so one step can take up to twice this.
constexpr milliseconds kStepTimeout{90000};

DeviceHome::DeviceHome(const TempHome& root, const std::string& name, fs::path config)
    : folder(root.root / name), configHome(std::move(config)) {
  fs::create_directories(documents());
  fs::create_directories(folder / "home");
}

std::map<std::string, std::string> DeviceHome::environment() const {
  return {{"HOME", (folder / "home").string()},
          {"XDG_DATA_HOME", (folder / "data").string()},
          {"XDG_DOCUMENTS_DIR", documents().string()},
          {"XDG_CACHE_HOME", (folder / "cache").string()},
          {"XDG_CONFIG_HOME", configHome.string()}};
}

// The payload includes the time, so two versions of the same song have different payloads.
nlohmann::json song(const std::string& id, int64_t updatedAtMs, int64_t version, bool withFile) {
  nlohmann::json r = {{"table", "songs"},
                      {"id", id},
                      {"payloadJson", nlohmann::json({{"title", "Song " + id}, {"t", updatedAtMs}}).dump()},
                      {"updatedAtMs", updatedAtMs},
                      {"version", version},
                      {"deleted", false}};
  if (withFile) {
    r["fileRelPath"] = "scores/" + id + ".bin";
    r["assetPresent"] = true;
  }
  return r;
}

void TwoDevices::SetUp() {
  backend = GetParam().make(root.root / "cloud");
  // A null backend from the factory skips the case. Writing only a's account is enough, because b
  // reads the same config folder.
  if (!backend) GTEST_SKIP() << GetParam().name << " is not available to this run";
  writeAccount(a, "alice");
}

std::unique_ptr<DeviceProcess> TwoDevices::launch(const DeviceHome& device,
                                                       const std::map<std::string, std::string>& options) {
  std::vector<std::string> argv = {ARBELUNE_RUN, DEVICE_BUNDLE, "--option", "container=" + backend->container()};
  for (const auto& [key, value] : options) {
    argv.push_back("--option");
    argv.push_back(key + "=" + value);
  }
  return std::make_unique<DeviceProcess>(argv, device.environment());
}

nlohmann::json TwoDevices::run(const std::string& step, const DeviceHome& device,
                                    const std::map<std::string, std::string>& options) {
  const auto started = std::chrono::steady_clock::now();
  auto process = launch(device, options);
  const auto line = process->waitForLine("result ", kStepTimeout);
  const int status = process->wait(kStepTimeout);
  const auto ms = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::printf("[ step     ] %s (%s): %lld ms\n", step.c_str(), GetParam().name.c_str(), static_cast<long long>(ms));
  RecordProperty(step, std::to_string(ms) + " ms");
  std::string transcript;
  // Each line is cut to 300 characters to keep failure messages short.
  for (const auto& l : process->output()) transcript += l.substr(0, 300) + "\n";
  EXPECT_TRUE(line) << step << ": no result; output:\n" << transcript;
  EXPECT_EQ(status, 0) << step << "; output:\n" << transcript;
  if (!line) return nlohmann::json::object();
  // Drops the 7-character "result " prefix; nlohmann::json::parse throws on text that is not JSON.
  return nlohmann::json::parse(line->substr(7));
}

void TwoDevices::writeAccount(const DeviceHome& device, const std::string& user) const {
  root.write(device.configHome / "arbelune" / "cloud-account.json", backend->accountFile(user));
}

std::map<std::string, cloud::Record> TwoDevices::serverRecords(const std::string& user) {
  std::map<std::string, cloud::Record> out;
  auto db = backend->database(user);
  if (!db) return out;
  // Fetches the whole zone from an empty token with a limit of 100000. Only modifications are
  // kept, and a failed fetch gives an empty map.
  auto changes = db->fetchZoneChanges("Arbelune", {}, 100000);
  if (!changes.value) return out;
  for (auto& r : changes.value->modifications) out.emplace(r.recordID().recordName, std::move(r));
  return out;
}

void TwoDevices::uploadAndFetch(const nlohmann::json& records) {
  const std::string n = std::to_string(records.size());
  const auto up = run("A uploads " + n + " records", a, {{"records", records.dump()}, {"kick", "1"}, {"waitAcks", n}});
  // A fresh device is asked for exactly one full upload.
  EXPECT_EQ(up["reuploads"], 1);
  EXPECT_EQ(ackedIds(up).size(), records.size());
  const auto down = run("B fetches " + n + " records", b, {{"kick", "1"}, {"waitInbound", n}});
  EXPECT_EQ(down["inbound"].size(), records.size());
}

int64_t integerField(const cloud::Record& record, const char* key) {
  const cloud::Field* f = record.get(key);
  // -1 when the field is missing or does not hold an integer.
  return f && std::holds_alternative<int64_t>(*f) ? std::get<int64_t>(*f) : -1;
}

std::vector<std::string> ackedIds(const nlohmann::json& result) {
  std::vector<std::string> ids;
  for (const auto& ack : result.value("acks", nlohmann::json::array())) ids.push_back(ack.value("id", ""));
  return ids;
}

}  // namespace synctest
