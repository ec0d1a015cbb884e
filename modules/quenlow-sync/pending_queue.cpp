/*
 * Holds the pending map next to a cache of each entry's encoded JSON member. Every change drops
 * the cached member of each name it touches, and assign or clear drop them all. encodedPieces then
 * encodes only the entries without a cached member, walking both maps in the same name order.
 */
#include "modules/quenlow-sync/pending_queue.h"

const PendingRecord* PendingQueue::find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

void PendingQueue::assign(PendingMap entries) {
  entries_ = std::move(entries);
  members_.clear();
}

void PendingQueue::upsert(const PendingRecord& record) {
  const std::string name = record.recordName();
  entries_.insert_or_assign(name, record);
  members_.erase(name);
}

void PendingQueue::erase(const std::string& name) {
  entries_.erase(name);
  members_.erase(name);
}

void PendingQueue::clear() {
  entries_.clear();
  members_.clear();
}

std::vector<std::string_view> PendingQueue::encodedPieces() const {
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * entries_.size() + 2);
  pieces.emplace_back("{");
  auto member = members_.begin();
  for (const auto& [name, record] : entries_) {
    // The cached names are always a subset of the entry names in the same order, so the previous
    // position is the right hint. try_emplace keeps a cached member and adds an empty one for a
    // name it lacks.
    member = members_.try_emplace(member, name);
    if (member->second.empty()) member->second = encodePendingMember(name, record);
    // Once "{" and one member are in, each later member is preceded by a comma, so a queue of
    // three members gives seven pieces.
    if (pieces.size() > 1) pieces.emplace_back(",");
    pieces.emplace_back(member->second);
    ++member;
  }
  pieces.emplace_back("}");
  return pieces;
}

std::string PendingQueue::encoded() const {
  const auto pieces = encodedPieces();
  size_t size = 0;
  for (const auto piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const auto piece : pieces) out += piece;
  return out;
}
