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

std::string PendingQueue::encoded() const {
  size_t size = 2;
  auto member = members_.begin();
  for (const auto& [name, record] : entries_) {
    member = members_.try_emplace(member, name);
    if (member->second.empty()) member->second = encodePendingMember(name, record);
    size += member->second.size() + 1;
    ++member;
  }
  std::string out;
  out.reserve(size);
  out += '{';
  // Every entry has its member now, and members exist only for entries.
  for (const auto& [name, text] : members_) {
    if (out.size() > 1) out += ',';
    out += text;
  }
  out += '}';
  return out;
}
