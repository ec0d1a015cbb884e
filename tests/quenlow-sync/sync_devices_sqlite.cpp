// The device-process cases on the SQLite store: one WAL file that every
// device process of the machine opens.

#include "modules/quenlow-sync/cloud/sqlite_database.h"
#include "tests/quenlow-sync/device_processes.h"

namespace synctest {
namespace {

// A backend for the shared device-process cases that keeps everything in one SQLite file under the
// given folder. Users are told apart by the user name given in the account file and when the file
// is opened.
class SqliteBackend : public CloudBackend {
 public:
  explicit SqliteBackend(std::filesystem::path folder)
      : CloudBackend("iCloud.com.harbenlode.arbelune"), file_(folder / "cloud.sqlite") {
    std::filesystem::create_directories(folder);
  }
  std::string accountFile(const std::string& user) const override {
    return nlohmann::json({{"backend", "sqlite"}, {"path", file_.string()}, {"user", user}, {"containers", {container()}}})
        .dump();
  }
  std::shared_ptr<cloud::Database> database(const std::string& user) override {
    return cloud::SqliteDatabase::open(file_, user, container());
  }
  // Deletes the zone as an encrypted-data reset. Returns false when the file cannot be opened or
  // the deletion reports failure.
  bool resetZone(const std::string& user, const std::string& zone) override {
    auto db = cloud::SqliteDatabase::open(file_, user, container());
    return db && db->deleteZone(zone, cloud::ZoneDeletionReason::encryptedDataReset);
  }

 private:
  std::filesystem::path file_;
};

// Registers the TwoDevices cases once, under the name Sqlite, with a factory that builds this
// backend in the folder it is given.
INSTANTIATE_TEST_SUITE_P(Sqlite, TwoDevices,
                         ::testing::Values(BackendParam{"SQLite",
                                                        [](const std::filesystem::path& folder) {
                                                          return std::make_unique<SqliteBackend>(folder);
                                                        }}),
                         [](const auto&) { return "Sqlite"; });

}  // namespace
}  // namespace synctest
