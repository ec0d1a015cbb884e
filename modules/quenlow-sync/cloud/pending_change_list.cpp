/*
 * Keeps pending record changes in a list, which holds first-add order, and in a hash map from
 * record id to the change's list node. List iterators stay valid when other nodes are inserted or
 * erased, so the map stays correct as long as add and remove keep both in step.
 */
#include "modules/quenlow-sync/cloud/pending_change_list.h"

#include <functional>

namespace cloud::engine {

size_t PendingChangeList::RecordIdHash::operator()(const RecordID& id) const {
  const std::hash<std::string> hash;
  size_t h = hash(id.recordName);
  // Folds the three parts in order as h = h*31 + hash(part), so the same names placed in other
  // parts hash differently.
  for (const std::string* part : {&id.zoneName, &id.ownerName}) h = h * 31 + hash(*part);
  return h;
}

PendingChangeList::PendingChangeList(const PendingChangeList& other) {
  // Re-adding each entry builds an index whose iterators point into this copy's own list, and
  // keeps the order and epochs.
  for (const auto& entry : other.order_) add(entry.change, entry.epoch);
}

PendingChangeList& PendingChangeList::operator=(const PendingChangeList& other) {
  if (this != &other) {
    clear();
    for (const auto& entry : other.order_) add(entry.change, entry.epoch);
  }
  return *this;
}

void PendingChangeList::add(const PendingRecordZoneChange& change, uint64_t epoch) {
  // try_emplace inserts a placeholder only for a new record, and the next line fills it in; for a
  // known record only the epoch changes and its position stays.
  auto [at, added] = index_.try_emplace(change.saveRecord);
  if (added) {
    at->second = order_.insert(order_.end(), {change, epoch});
  } else {
    at->second->epoch = epoch;
  }
}

void PendingChangeList::remove(const PendingRecordZoneChange& change, std::optional<uint64_t> onlyAtEpoch) {
  auto at = index_.find(change.saveRecord);
  // An unknown record, or with onlyAtEpoch a changed epoch, leaves both structures untouched.
  if (at == index_.end() || (onlyAtEpoch && at->second->epoch != *onlyAtEpoch)) return;
  order_.erase(at->second);
  index_.erase(at);
}

void PendingChangeList::clear() {
  order_.clear();
  index_.clear();
}

std::vector<PendingChangeEntry> PendingChangeList::entries() const { return {order_.begin(), order_.end()}; }

std::optional<uint64_t> PendingChangeList::epochOf(const RecordID& id) const {
  auto at = index_.find(id);
  if (at == index_.end()) return std::nullopt;
  return at->second->epoch;
}

}  // namespace cloud::engine
