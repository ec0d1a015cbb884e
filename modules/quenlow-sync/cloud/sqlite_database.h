#pragma once
// The cloud as one SQLite file in WAL mode that several processes of one
// machine share. Each save runs under BEGIN IMMEDIATE, so the zone's change
// counter follows commit order and a fetcher never skips a late commit. The
// owner column separates users; it is no security boundary (the file is 0600
// in the user's own folder).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "modules/quenlow-sync/cloud/database.h"

struct sqlite3;

namespace cloud {

class SqliteDatabase : public Database {
 public:
  // Fails (nullptr and `error`) when the file cannot be opened or prepared.
  static std::shared_ptr<SqliteDatabase> open(const std::filesystem::path& file, std::string user,
                                              std::string container, std::string* error = nullptr);
  ~SqliteDatabase() override;

  class StatementCache;

  AccountStatus accountStatus() override;
  std::optional<CloudError> saveZone(const std::string& zone) override;
  Outcome<DatabaseChanges> fetchDatabaseChanges(int64_t token) override;
  Outcome<ZoneChanges> fetchZoneChanges(const std::string& zone, ZoneToken token, int limit) override;
  Outcome<std::vector<SaveResult>> modifyRecords(const std::string& zone, const std::vector<Record>& saves) override;
  Outcome<std::string> uploadAsset(const std::filesystem::path& file) override;
  std::optional<CloudError> downloadAsset(const std::string& assetId, const std::filesystem::path& dest) override;
  int64_t changeCounter() override;

  // What only the server side can do (the admin tool and tests).
  bool deleteZone(const std::string& zone, ZoneDeletionReason reason);
  bool hardDeleteRecord(const std::string& zone, const std::string& recordName);
  bool setQuota(std::optional<int64_t> bytes);
  bool setRestricted(bool restricted);

 private:
  SqliteDatabase(sqlite3* db, std::string user, std::string container);
  class Tx;
  // Takes the connection's lock for one operation and forgets earlier failures.
  std::unique_lock<std::mutex> beginOperation();
  // Why the current operation failed.
  CloudError storeError() const;
  std::optional<SaveResult> checkedSave(const std::string& zone, const Record& save);

  sqlite3* db_;
  std::unique_ptr<StatementCache> statements_;
  std::string user_;
  std::string container_;
  std::mutex mutex_;  // one statement sequence at a time on this connection
};

}  // namespace cloud
