#pragma once
// The engine's own bookkeeping, which it persists through its delegate:
// the account it last saw, the fetch tokens and the pending changes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modules/quenlow-sync/cloud/database.h"
#include "modules/quenlow-sync/cloud/engine_types.h"
#include "modules/quenlow-sync/cloud/pending_change_list.h"

namespace cloud::engine {

struct EngineState {
  std::optional<std::string> userId;
  bool signedOut = false;
  int64_t dbToken = 0;
  std::map<std::string, ZoneToken> zoneTokens;
  std::vector<PendingDatabaseChange> pendingDb;
  PendingChangeList pendingRecords;
  uint64_t nextEpoch = 1;

  // Adds at the end, or bumps the epoch of the change already there.
  void addRecordChange(const PendingRecordZoneChange& change);
  void addDatabaseChange(const PendingDatabaseChange& change);
  void removeRecordChange(const PendingRecordZoneChange& change, std::optional<uint64_t> onlyAtEpoch);
  // What an account switch leaves: nothing of the previous account.
  void forgetAccountData();

  std::string toJson() const;
  static std::optional<EngineState> fromJson(const std::string& json);
};

}  // namespace cloud::engine
