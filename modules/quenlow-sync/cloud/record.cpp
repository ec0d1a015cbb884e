/*
 * Implements Record, which holds a type, an id, a field map, a set of keys changed through set(),
 * and the server's change tag and zone incarnation. encodeSystemFields() and fromSystemFields()
 * turn the identity and server state, without fields, into version-1 JSON text and back.
 */
#include "modules/quenlow-sync/cloud/record.h"

#include "platform/outside_json.h"

namespace cloud {

Record::Record(std::string recordType, RecordID id) : type_(std::move(recordType)), id_(std::move(id)) {}

void Record::set(const std::string& key, Field value) {
  fields_.insert_or_assign(key, std::move(value));
  changed_.insert(key);
}

const Field* Record::get(std::string_view key) const {
  auto it = fields_.find(key);
  return it == fields_.end() ? nullptr : &it->second;
}

// Leaves the fields and the changed set alone; only the tag and incarnation are replaced.
void Record::setServerState(std::string tag, int64_t incarnation) {
  tag_ = std::move(tag);
  incarnation_ = incarnation;
}

std::string Record::encodeSystemFields() const {
  nlohmann::json j = {{"v", 1},           {"type", type_},  {"zone", id_.zoneName}, {"owner", id_.ownerName},
                      {"name", id_.recordName}, {"tag", tag_}, {"inc", incarnation_}};
  // Invalid UTF-8 in any string is replaced instead of making dump() throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns nothing unless the text is a JSON object with v equal to 1, an integer inc, and string
// type, zone, owner, name and tag. The record comes back with no fields and no changed keys.
std::optional<Record> Record::fromSystemFields(std::string_view encoded) {
  const auto j = platform::parseOutsideJson(encoded);
  if (!j.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> const std::string* {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  auto version = j.find("v");
  auto inc = j.find("inc");
  if (version == j.end() || !version->is_number_integer() || version->get<int64_t>() != 1) return std::nullopt;
  if (inc == j.end() || !inc->is_number_integer()) return std::nullopt;
  const std::string *type = text("type"), *zone = text("zone"), *owner = text("owner"), *name = text("name"),
                    *tag = text("tag");
  if (!type || !zone || !owner || !name || !tag) return std::nullopt;
  Record record(*type, RecordID{*name, *zone, *owner});
  record.setServerState(*tag, inc->get<int64_t>());
  return record;
}

}  // namespace cloud
