#pragma once
// Devices as the application runs them: each one is `arbelune-run` with the
// device bundle, its own data, Documents and cache folders, and the account
// file that the devices of one user share. The cloud behind them is a
// parameter, so the same cases run on every backend.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/quenlow-sync/cloud_backend.h"
#include "tests/quenlow-sync/device_process.h"
#include "tests/quenlow-sync/sync_fixture.h"

namespace synctest {

// Nothing when the backend's server is not available to this run.
using BackendFactory = std::function<std::unique_ptr<CloudBackend>(const std::filesystem::path& scratch)>;

struct BackendParam {
  std::string name;
  BackendFactory make;
};
inline void PrintTo(const BackendParam& param, std::ostream* out) { *out << param.name; }

// One device's folders and the account configuration folder it reads.
struct DeviceHome {
  DeviceHome(const TempHome& root, const std::string& name, std::filesystem::path configHome);
  std::map<std::string, std::string> environment() const;
  std::filesystem::path documents() const { return folder / "Documents"; }
  std::filesystem::path pendingFile() const { return folder / "data" / "arbelune" / "QuenlowSync" / "pending.json"; }

  std::filesystem::path folder;
  std::filesystem::path configHome;
};

// A JavaScript record dictionary of table "songs", with a file under scores/ when `withFile`.
nlohmann::json song(const std::string& id, int64_t updatedAtMs, int64_t version, bool withFile = false);

// Devices "a" and "b" of user "alice" on the parameter's cloud.
class TwoDevices : public ::testing::TestWithParam<BackendParam> {
 protected:
  void SetUp() override;

  // Starts the device bundle with these launch options.
  std::unique_ptr<DeviceProcess> launch(const DeviceHome& device, const std::map<std::string, std::string>& options);
  // Runs the device bundle to its end and answers its result line; fails the test otherwise.
  nlohmann::json run(const std::string& step, const DeviceHome& device,
                     const std::map<std::string, std::string>& options);
  void writeAccount(const DeviceHome& device, const std::string& user) const;
  // The user's records as the server holds them, by record name.
  std::map<std::string, cloud::Record> serverRecords(const std::string& user);
  // A uploads `records` from a fresh start (the full upload it is asked for); B fetches them.
  void uploadAndFetch(const nlohmann::json& records);

  TempHome root;
  std::unique_ptr<CloudBackend> backend;
  DeviceHome a{root, "a", root.root / "config"};
  DeviceHome b{root, "b", root.root / "config"};
};

int64_t integerField(const cloud::Record& record, const char* key);
std::vector<std::string> ackedIds(const nlohmann::json& result);

}  // namespace synctest
