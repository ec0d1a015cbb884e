#pragma once
// The pending records by record name, with the encoded "pending.json" member
// of each entry kept beside it. The whole file is rewritten after every
// change; re-encoding only the entries that changed keeps a write of a large
// queue (a full upload of thousands of records queued in chunks) from
// costing a full JSON encoding each time.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "modules/quenlow-sync/state_codec.h"

class PendingQueue {
 public:
  const PendingMap& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  const PendingRecord* find(const std::string& name) const;

  void assign(PendingMap entries);
  // Under the record's name; replaces an entry of the same name.
  void upsert(const PendingRecord& record);
  void erase(const std::string& name);
  void clear();

  // The same text as encodePendingMap(entries()).
  std::string encoded() const;
  // That text in pieces, valid until the queue changes: a large queue is
  // written without first being joined into one string.
  std::vector<std::string_view> encodedPieces() const;

 private:
  PendingMap entries_;
  // Filled on demand by encoded(); an entry that changes loses its member.
  mutable std::map<std::string, std::string> members_;
};
