#pragma once
// How backends store a record's fields: one JSON object of typed values,
// {"s": text}, {"i": integer}, {"d": double} or {"a": asset id}.

#include <map>
#include <optional>
#include <string>

#include "modules/quenlow-sync/cloud/record.h"

namespace cloud {

using FieldMap = std::map<std::string, Field, std::less<>>;

std::string encodeFields(const FieldMap& fields);
// Unknown or malformed entries are left out rather than failing the record.
FieldMap decodeFields(const std::string& json);

}  // namespace cloud
