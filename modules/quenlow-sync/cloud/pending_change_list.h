#pragma once
// The engine's pending record changes in the order they were first added,
// each found by its record in constant time: a full upload adds and removes
// thousands of them, and a search along the list made both quadratic.

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/quenlow-sync/cloud/engine_types.h"

namespace cloud::engine {

class PendingChangeList {
 public:
  PendingChangeList() = default;
  // The index points into the list: a copy needs an index of its own.
  PendingChangeList(const PendingChangeList& other);
  PendingChangeList& operator=(const PendingChangeList& other);
  PendingChangeList(PendingChangeList&&) = default;
  PendingChangeList& operator=(PendingChangeList&&) = default;

  // Adds at the end, or gives the change already there the new epoch in place.
  void add(const PendingRecordZoneChange& change, uint64_t epoch);
  // Removes the change; with an epoch, only while the change still has it.
  void remove(const PendingRecordZoneChange& change, std::optional<uint64_t> onlyAtEpoch);
  void clear();

  std::vector<PendingChangeEntry> entries() const;
  std::optional<uint64_t> epochOf(const RecordID& id) const;
  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }

 private:
  struct RecordIdHash {
    size_t operator()(const RecordID& id) const;
  };
  using Order = std::list<PendingChangeEntry>;

  Order order_;
  std::unordered_map<RecordID, Order::iterator, RecordIdHash> index_;
};

}  // namespace cloud::engine
