#pragma once
// One queued record change that the cloud has not acknowledged yet.

#include <cstdint>
#include <optional>
#include <string>

struct PendingRecord {
  std::string table;  // also the cloud record type
  std::string id;
  std::string payloadJson;  // passed through unchanged in both directions
  int64_t updatedAtMs = 0;
  int64_t version = 0;
  bool deleted = false;
  std::optional<std::string> fileRelPath;  // relative to the user's Documents folder
  std::optional<bool> assetPresent;

  // table "_" id, unescaped: other devices and the cloud rely on this exact name.
  std::string recordName() const { return table + "_" + id; }
  friend bool operator==(const PendingRecord&, const PendingRecord&) = default;
};
