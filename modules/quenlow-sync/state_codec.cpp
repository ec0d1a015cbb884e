/*
 * Encodes and decodes the state files with nlohmann::json. Each pending entry is encoded on its
 * own by encodePendingMember, which PendingQueue also caches, so encodePendingMap and the queue's
 * pieces give the same text. Decoding parses with parseOutsideJson and fails the whole map at the
 * first bad entry.
 */
#include "modules/quenlow-sync/state_codec.h"

#include "platform/outside_json.h"

namespace {

using nlohmann::json;

// Indent -1 gives compact output, and ensure_ascii false keeps non-ASCII text unescaped.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json pendingJson(const PendingRecord& r) {
  json j = {{"table", r.table},     {"id", r.id},           {"payloadJson", r.payloadJson},
            {"updatedAtMs", r.updatedAtMs}, {"version", r.version}, {"deleted", r.deleted}};
  // Optional fields are written only when set, so a decoded record compares equal to the one that
  // was encoded.
  if (r.fileRelPath) j["fileRelPath"] = *r.fileRelPath;
  if (r.assetPresent) j["assetPresent"] = *r.assetPresent;
  return j;
}

std::optional<PendingRecord> pendingFrom(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto has = [&](const char* key, auto test) {
    auto it = j.find(key);
    return it != j.end() && test(*it);
  };
  auto isString = [](const json& v) { return v.is_string(); };
  // 1.5 and 1e3 parse as floating point and count as mistyped here.
  auto isInteger = [](const json& v) { return v.is_number_integer(); };
  auto isBool = [](const json& v) { return v.is_boolean(); };
  if (!has("table", isString) || !has("id", isString) || !has("payloadJson", isString) ||
      !has("updatedAtMs", isInteger) || !has("version", isInteger) || !has("deleted", isBool)) {
    return std::nullopt;
  }
  // The required keys were type-checked above, so these get calls match their types; optional keys
  // of another type are ignored instead of failing the record.
  PendingRecord r{j["table"].get<std::string>(), j["id"].get<std::string>(), j["payloadJson"].get<std::string>(),
                  j["updatedAtMs"].get<int64_t>(), j["version"].get<int64_t>(), j["deleted"].get<bool>(),
                  std::nullopt, std::nullopt};
  if (has("fileRelPath", isString)) r.fileRelPath = j["fileRelPath"].get<std::string>();
  if (has("assetPresent", isBool)) r.assetPresent = j["assetPresent"].get<bool>();
  return r;
}

}  // namespace

std::string encodePendingMember(const std::string& name, const PendingRecord& record) {
  return dump(json(name)) + ':' + dump(pendingJson(record));
}

std::string encodePendingMap(const PendingMap& pending) {
  std::string out = "{";
  for (const auto& [name, record] : pending) {
    if (out.size() > 1) out += ',';
    out += encodePendingMember(name, record);
  }
  return out + '}';
}

std::optional<PendingMap> decodePendingMap(const std::string& text) {
  const json j = platform::parseOutsideJson(text);
  if (!j.is_object()) return std::nullopt;
  PendingMap pending;
  for (const auto& [name, value] : j.items()) {
    auto record = pendingFrom(value);
    if (!record) return std::nullopt;
    pending.emplace(name, std::move(*record));
  }
  return pending;
}

// The map becomes a JSON object of strings; a single non-string value makes the decode below
// reject the whole file.
std::string encodeSystemFieldsMap(const SystemFieldsMap& fields) { return dump(json(fields)); }

std::optional<SystemFieldsMap> decodeSystemFieldsMap(const std::string& text) {
  const json j = platform::parseOutsideJson(text);
  if (!j.is_object()) return std::nullopt;
  SystemFieldsMap fields;
  for (const auto& [name, value] : j.items()) {
    if (!value.is_string()) return std::nullopt;
    fields.emplace(name, value.get<std::string>());
  }
  return fields;
}
