/*
 * Holds the server rules shared by every backend: zone states read as error codes, refusal codes
 * get their text, change tags are formed, stored rows are rebuilt as records, and the zone change
 * log is condensed. Backends call these helpers inside their own queries and transactions.
 */
#include "modules/quenlow-sync/cloud/server_rules.h"

#include <cstdio>
#include <map>

#include "modules/quenlow-sync/cloud/field_codec.h"

namespace cloud::server {

const char* reasonName(ZoneDeletionReason reason) {
  switch (reason) {
    case ZoneDeletionReason::purged: return "purged";
    case ZoneDeletionReason::encryptedDataReset: return "encryptedDataReset";
    // Breaks out to the shared return, so any value outside the listed cases also reads as
    // "deleted".
    case ZoneDeletionReason::deleted: break;
  }
  return "deleted";
}

std::optional<CloudError> zoneError(const std::optional<std::string>& state) {
  // No row and a "deleted" state both mean a missing zone; any other state but "active", such as
  // "purged" or "encryptedDataReset", means a user deletion.
  if (!state || *state == "deleted") return refusal(kZoneNotFound);
  if (*state != "active") return refusal(kUserDeletedZone);
  return std::nullopt;
}

CloudError refusal(int code, std::shared_ptr<const Record> serverRecord) {
  const char* why = "the server rejected the request";
  switch (code) {
    case kZoneNotFound: why = "the zone does not exist"; break;
    case kUserDeletedZone: why = "the zone was deleted by the user"; break;
    case kServerRecordChanged: why = "the record was changed on the server"; break;
    case kUnknownItem: why = "the record does not exist on the server"; break;
    case kInvalidArguments: why = "the record exists with another type"; break;
    case kQuotaExceeded: why = "the account's storage quota is exceeded"; break;
    case kAssetNotAvailable: why = "the asset is not on the server"; break;
    case kAssetFileNotFound: why = "the file to upload is missing"; break;
    default: break;
  }
  return CloudError{code, why, std::move(serverRecord)};
}

// Both numbers are printed in hex and joined by a dash, so incarnation 2 and seq 26 give "2-1a".
// 48 bytes hold two 64-bit hex values.
std::string makeTag(int64_t incarnation, int64_t seq) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llx-%llx", static_cast<unsigned long long>(incarnation),
                static_cast<unsigned long long>(seq));
  return buf;
}

Record storedRecord(const std::string& type, const RecordID& id, const std::string& tag, int64_t incarnation,
                    const std::string& fieldsJson) {
  Record r(type, id);
  // set() marks each key as changed, so clearing afterwards makes the record look freshly
  // restored, and a later save sends only the keys the caller sets.
  for (auto& [k, v] : decodeFields(fieldsJson)) r.set(k, std::move(v));
  r.clearChangedKeys();
  r.setServerState(tag, incarnation);
  return r;
}

DatabaseChanges summarize(int64_t token, const std::vector<ZoneChangeRow>& rows) {
  std::map<std::string, std::string> latest;
  std::vector<std::string> order;
  DatabaseChanges changes{{}, {}, token};
  for (const auto& row : rows) {
    // The token moves to the last row's id even when several rows fold into one zone; with no rows
    // it stays at the given token.
    changes.newToken = row.id;
    // Zones keep the order of their first change and take their latest kind: rows A saved, B
    // deleted, A purged give no changed zones and the deletions A purged, B deleted.
    if (!latest.count(row.zone)) order.push_back(row.zone);
    latest[row.zone] = row.kind;
  }
  for (const auto& zone : order) {
    const std::string& kind = latest[zone];
    if (kind == "saved") {
      changes.changedZones.push_back(zone);
    } else {
      const auto reason = kind == "purged"               ? ZoneDeletionReason::purged
                          : kind == "encryptedDataReset" ? ZoneDeletionReason::encryptedDataReset
                                                         : ZoneDeletionReason::deleted;
      changes.deletions.push_back({zone, reason});
    }
  }
  return changes;
}

}  // namespace cloud::server
