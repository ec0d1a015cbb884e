#pragma once
// Both directions between a pending record and the cloud record layout:
// type = table, name = table "_" id, fields "payload", "updatedAtMs", "ver",
// "del", and "relPath"/"asset" when a file travels.

#include <filesystem>
#include <optional>
#include <string>

#include "modules/framework/value.h"
#include "modules/quenlow-sync/cloud/record.h"
#include "modules/quenlow-sync/pending_record.h"

inline constexpr const char* kZoneName = "Arbelune";

cloud::RecordID recordIdFor(const std::string& recordName);

// Built on the stored system fields when they restore, else as a new record.
cloud::Record buildOutgoingRecord(const PendingRecord& entry, const std::string* systemFieldsText,
                                  const std::filesystem::path& documents);

std::string systemFieldsText(const cloud::Record& record);

// The record name without "<type>_" in front, when it starts so.
std::string idFromRecordName(const std::string& recordName, const std::string& recordType);

// What a received record's fields say, each read with its fallback.
struct ReceivedFields {
  std::string payloadJson;
  int64_t updatedAtMs = 0;
  int64_t version = 0;
  bool delMark = false;
  std::optional<std::string> relPath;
  const cloud::Asset* asset = nullptr;
};
ReceivedFields readReceivedFields(const cloud::Record& record);

// The record dictionary JavaScript receives; places the file when
// `placeFile` and the record is not deleted.
nm::Object payloadDict(const cloud::Record& record, bool deleted, bool placeFile,
                       const std::filesystem::path& documents);
