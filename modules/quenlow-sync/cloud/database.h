#pragma once
// The server side of the cloud: one user's private database in one
// container. Backends keep the server's rules (change tags, the per-zone
// change counter, merging saves, the error table) in one place each.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "modules/quenlow-sync/cloud/cloud_error.h"
#include "modules/quenlow-sync/cloud/record.h"

namespace cloud {

// The platform's account statuses, with its numbering.
enum class AccountStatus : int {
  couldNotDetermine = 0,
  available = 1,
  restricted = 2,
  noAccount = 3,
  temporarilyUnavailable = 4,
};

enum class ZoneDeletionReason { deleted, purged, encryptedDataReset };

struct ZoneDeletion {
  std::string zoneName;
  ZoneDeletionReason reason = ZoneDeletionReason::deleted;
};

struct DatabaseChanges {
  std::vector<std::string> changedZones;
  std::vector<ZoneDeletion> deletions;
  int64_t newToken = 0;
};

// Where a fetch of one zone resumes. A token of another incarnation of the
// zone counts as no token: the fetch starts from the beginning.
struct ZoneToken {
  int64_t incarnation = 0;
  int64_t seq = 0;
  friend bool operator==(const ZoneToken&, const ZoneToken&) = default;
};

struct RecordDeletion {
  RecordID recordID;
  std::string recordType;
};

struct ZoneChanges {
  std::vector<Record> modifications;  // assets carry an assetId, no file
  std::vector<RecordDeletion> deletions;
  ZoneToken newToken;
  bool moreComing = false;
};

// One result per saved record: the record as stored (fields and system
// fields) or the reason it was refused.
struct SaveResult {
  std::optional<Record> saved;
  std::optional<CloudError> error;
};

class Database {
 public:
  virtual ~Database() = default;

  virtual AccountStatus accountStatus() = 0;
  // Creates the zone, or brings a deleted one back as a new incarnation.
  virtual std::optional<CloudError> saveZone(const std::string& zone) = 0;
  virtual Outcome<DatabaseChanges> fetchDatabaseChanges(int64_t token) = 0;
  virtual Outcome<ZoneChanges> fetchZoneChanges(const std::string& zone, ZoneToken token, int limit) = 0;
  // Not atomic: each record succeeds or fails on its own. Asset fields must
  // already carry the assetId that uploadAsset answered.
  virtual Outcome<std::vector<SaveResult>> modifyRecords(const std::string& zone,
                                                         const std::vector<Record>& saves) = 0;
  virtual Outcome<std::string> uploadAsset(const std::filesystem::path& file) = 0;
  virtual std::optional<CloudError> downloadAsset(const std::string& assetId, const std::filesystem::path& dest) = 0;
  // A number that changes whenever another connection commits: the push
  // stand-in for backends without notifications.
  virtual int64_t changeCounter() = 0;
};

}  // namespace cloud
