/*
 * Converts between PendingRecord and cloud::Record. Outgoing, buildOutgoingRecord restores the
 * record from its base64 system fields when it can, else makes a new one named table "_" id in the
 * zone. It then writes the fields and attaches a file only when attachableFile accepts it.
 * Incoming, readReceivedFields reads each field with a fallback and payloadDict turns them into
 * the JavaScript dictionary, placing the downloaded file through materializeAsset when asked.
 */
#include "modules/quenlow-sync/record_mapping.h"

#include <cmath>
#include <limits>

#include "modules/framework/utf8.h"
#include "modules/quenlow-sync/document_files.h"
#include "platform/base64.h"

namespace {

// A double field taken as a signed 64-bit integer: fraction dropped, saturated.
int64_t integerOf(const cloud::Field* field) {
  if (!field) return 0;
  // An integer passes through, a double is clamped the same way as the JavaScript reader does, and
  // any other type or a missing field gives 0.
  if (const auto* i = std::get_if<int64_t>(field)) return *i;
  if (const auto* d = std::get_if<double>(field)) {
    if (!std::isfinite(*d)) return 0;
    if (*d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (*d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*d);
  }
  return 0;
}

bool isExactlyOne(const cloud::Field* field) {
  if (!field) return false;
  if (const auto* i = std::get_if<int64_t>(field)) return *i == 1;
  // A double counts when its whole part is 1, so 1.0 and 1.7 mark deletion but 0.9 and 2.0 do not.
  if (const auto* d = std::get_if<double>(field)) return std::isfinite(*d) && std::trunc(*d) == 1.0;
  return false;
}

}  // namespace

cloud::RecordID recordIdFor(const std::string& recordName) { return {recordName, kZoneName}; }

std::string systemFieldsText(const cloud::Record& record) { return platform::base64Encode(record.encodeSystemFields()); }

cloud::Record buildOutgoingRecord(const PendingRecord& entry, const std::string* systemFieldsText,
                                  const std::filesystem::path& documents) {
  std::optional<cloud::Record> restored;
  if (systemFieldsText) {
    // Text that does not decode, or system fields that do not restore, lead to a new record, the
    // same as having no stored text.
    if (auto bytes = platform::base64Decode(*systemFieldsText)) restored = cloud::Record::fromSystemFields(*bytes);
  }
  cloud::Record record = restored ? std::move(*restored) : cloud::Record(entry.table, recordIdFor(entry.recordName()));
  record.set("payload", entry.payloadJson);
  record.set("updatedAtMs", entry.updatedAtMs);
  record.set("ver", entry.version);
  record.set("del", int64_t{entry.deleted ? 1 : 0});
  if (entry.fileRelPath && !entry.fileRelPath->empty()) {
    record.set("relPath", *entry.fileRelPath);
    // Only a live record marked assetPresent gets the asset; a deleted record or a refused file
    // still carries relPath.
    if (entry.assetPresent.value_or(false) && !entry.deleted) {
      if (auto file = attachableFile(documents, *entry.fileRelPath)) record.set("asset", cloud::Asset{*file, {}});
    }
  }
  return record;
}

std::string idFromRecordName(const std::string& recordName, const std::string& recordType) {
  const std::string prefix = recordType + "_";
  // Example: name "notes_42" with type "notes" gives "42", while name "42" is returned whole.
  return recordName.starts_with(prefix) ? recordName.substr(prefix.size()) : recordName;
}

ReceivedFields readReceivedFields(const cloud::Record& record) {
  ReceivedFields f;
  if (const auto* p = record.get("payload"); p && std::holds_alternative<std::string>(*p)) {
    f.payloadJson = std::get<std::string>(*p);
  }
  f.updatedAtMs = integerOf(record.get("updatedAtMs"));
  f.version = integerOf(record.get("ver"));
  f.delMark = isExactlyOne(record.get("del"));
  if (const auto* r = record.get("relPath"); r && std::holds_alternative<std::string>(*r) &&
                                             !std::get<std::string>(*r).empty()) {
    f.relPath = std::get<std::string>(*r);
  }
  // The pointer refers into the record, so it is valid only while that record lives.
  if (const auto* a = record.get("asset")) f.asset = std::get_if<cloud::Asset>(a);
  return f;
}

nm::Object payloadDict(const cloud::Record& record, bool deleted, bool placeFile,
                       const std::filesystem::path& documents) {
  const ReceivedFields f = readReceivedFields(record);
  using nm::utf8::sanitize;
  nm::Object dict{{"table", sanitize(record.recordType())},
                  {"id", sanitize(idFromRecordName(record.recordID().recordName, record.recordType()))},
                  {"payloadJson", sanitize(f.payloadJson)},
                  {"updatedAtMs", f.updatedAtMs},
                  {"version", f.version},
                  {"deleted", deleted || f.delMark}};
  if (f.relPath) {
    dict.emplace_back("fileRelPath", sanitize(*f.relPath));
    // The file is placed only when asked, when neither the caller's flag nor the record's del
    // field marks deletion, and when the asset's local file exists; fileRelPath is reported either
    // way.
    if (placeFile && !deleted && !f.delMark && f.asset && !f.asset->fileURL.empty()) {
      std::error_code ec;
      if (std::filesystem::exists(f.asset->fileURL, ec)) materializeAsset(documents, f.asset->fileURL, *f.relPath);
    }
  }
  return dict;
}
