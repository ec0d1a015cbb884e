#pragma once
// The parts of the server's rules that do not depend on where the data
// lives: how zone states read as errors, how a refusal is described, how a
// stored row becomes a record, and how the log of zone changes is summed up.
// Each backend applies them beside its own storage code.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/quenlow-sync/cloud/cloud_error.h"
#include "modules/quenlow-sync/cloud/database.h"

namespace cloud::server {

// How zone states and zone change kinds are stored: "active", "saved" and
// the deletion reasons below.
const char* reasonName(ZoneDeletionReason reason);

// A zone that is missing or deleted answers 26, a purged or reset one 28.
std::optional<CloudError> zoneError(const std::optional<std::string>& state);

// The error for a code the server answered, with its usual description.
CloudError refusal(int code, std::shared_ptr<const Record> serverRecord = nullptr);

// Change tags name the zone's incarnation and the change that saved the record.
std::string makeTag(int64_t incarnation, int64_t seq);

// A record as stored: its fields (field_codec JSON) and system fields.
Record storedRecord(const std::string& type, const RecordID& id, const std::string& tag, int64_t incarnation,
                    const std::string& fieldsJson);

struct ZoneChangeRow {
  int64_t id = 0;
  std::string zone;
  std::string kind;  // "saved" or a reason name
};

// Rows in id order since `token`; the latest change of each zone decides
// what the fetcher hears about it.
DatabaseChanges summarize(int64_t token, const std::vector<ZoneChangeRow>& rows);

}  // namespace cloud::server
