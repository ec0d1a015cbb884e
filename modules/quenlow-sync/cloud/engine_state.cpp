/*
 * Saves the engine's bookkeeping as a versioned JSON object and reads it back, refusing any text
 * that does not match field for field. StateSerialization::decode relies on that full read as its
 * only check. RecordZoneChangeBatch::make builds one batch of records from pending changes through
 * the delegate's provider. Epochs are not written, so a state read back numbers its pending
 * records afresh from 1, in stored order.
 */
#include "modules/quenlow-sync/cloud/engine_state.h"

#include <algorithm>

#include "platform/outside_json.h"

namespace cloud::engine {
namespace {

// A text with any other "v", or none (read as 0), counts as no state at all.
constexpr int kStateVersion = 1;

nlohmann::json recordIdJson(const RecordID& id) {
  return {{"name", id.recordName}, {"zone", id.zoneName}, {"owner", id.ownerName}};
}

RecordID recordIdFrom(const nlohmann::json& j) {
  return {j.at("name").get<std::string>(), j.at("zone").get<std::string>(), j.at("owner").get<std::string>()};
}

}  // namespace

// Each add takes a fresh epoch, so re-adding a pending change gives it a higher epoch than any
// batch already in flight saw.
void EngineState::addRecordChange(const PendingRecordZoneChange& change) { pendingRecords.add(change, nextEpoch++); }

// Database changes carry no epochs; a change equal to one already pending is not added twice.
void EngineState::addDatabaseChange(const PendingDatabaseChange& change) {
  if (std::find(pendingDb.begin(), pendingDb.end(), change) == pendingDb.end()) pendingDb.push_back(change);
}

void EngineState::removeRecordChange(const PendingRecordZoneChange& change, std::optional<uint64_t> onlyAtEpoch) {
  pendingRecords.remove(change, onlyAtEpoch);
}

void EngineState::forgetAccountData() {
  dbToken = 0;
  zoneTokens.clear();
  pendingDb.clear();
  pendingRecords.clear();
}

std::string EngineState::toJson() const {
  nlohmann::json j = {{"v", kStateVersion}, {"signedOut", signedOut}, {"dbToken", dbToken}};
  j["userId"] = userId ? nlohmann::json(*userId) : nlohmann::json(nullptr);
  j["zoneTokens"] = nlohmann::json::object();
  // Each zone is written as "zone": {"inc": incarnation, "seq": seq}.
  for (const auto& [zone, t] : zoneTokens) j["zoneTokens"][zone] = {{"inc", t.incarnation}, {"seq", t.seq}};
  j["pendingDb"] = nlohmann::json::array();
  for (const auto& c : pendingDb) j["pendingDb"].push_back({{"saveZone", c.saveZone}});
  j["pendingRecords"] = nlohmann::json::array();
  // Only each record's id is kept, in pending order; epochs are left out.
  for (const auto& e : pendingRecords.entries()) j["pendingRecords"].push_back(recordIdJson(e.change.saveRecord));
  // Invalid UTF-8 in a user or zone name is replaced rather than making the dump throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<EngineState> EngineState::fromJson(const std::string& json) {
  const auto j = platform::parseOutsideJson(json);
  if (!j.is_object() || j.value("v", 0) != kStateVersion) return std::nullopt;
  // A missing field or a wrong type below throws from at() or get(), and ends in no state rather
  // than a partial one.
  try {
    EngineState s;
    if (!j.at("userId").is_null()) s.userId = j.at("userId").get<std::string>();
    s.signedOut = j.at("signedOut").get<bool>();
    s.dbToken = j.at("dbToken").get<int64_t>();
    for (const auto& [zone, t] : j.at("zoneTokens").items()) {
      s.zoneTokens[zone] = {t.at("inc").get<int64_t>(), t.at("seq").get<int64_t>()};
    }
    for (const auto& c : j.at("pendingDb")) s.pendingDb.push_back({c.at("saveZone").get<std::string>()});
    // Going through addRecordChange rebuilds the index and hands out epochs 1, 2, 3 and so on in
    // order; a record listed twice ends up once.
    for (const auto& r : j.at("pendingRecords")) s.addRecordChange({recordIdFrom(r)});
    return s;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// The text is kept exactly as given, once it reads as a whole state.
std::optional<StateSerialization> StateSerialization::decode(const std::string& text) {
  if (!EngineState::fromJson(text)) return std::nullopt;
  return StateSerialization{text};
}

std::optional<RecordZoneChangeBatch> RecordZoneChangeBatch::make(const std::vector<PendingRecordZoneChange>& changes,
                                                                 const RecordProvider& provider, size_t maxRecords) {
  RecordZoneChangeBatch batch;
  for (const auto& change : changes) {
    // The count is checked before the provider is asked, so at most maxRecords records are built;
    // with maxRecords 0, none are.
    if (batch.recordsToSave.size() >= maxRecords) break;
    if (auto record = provider(change.saveRecord)) batch.recordsToSave.push_back(std::move(*record));
  }
  // A batch with no records is no batch, whether there were no changes or the provider answered
  // none.
  if (batch.recordsToSave.empty()) return std::nullopt;
  return batch;
}

}  // namespace cloud::engine
