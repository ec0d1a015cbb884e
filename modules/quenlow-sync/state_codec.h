#pragma once
// The JSON forms of "pending.json" and "systemfields.json". Writing never
// fails on odd text (invalid UTF-8 becomes U+FFFD); reading is strict: one
// missing or mistyped required key makes the whole file unreadable.

#include <map>
#include <optional>
#include <string>

#include "modules/quenlow-sync/pending_record.h"

using PendingMap = std::map<std::string, PendingRecord>;
using SystemFieldsMap = std::map<std::string, std::string>;

std::string encodePendingMap(const PendingMap& pending);
// One member of the "pending.json" object, `"name":{...}`. The object is "{",
// the members in name order joined by ",", then "}".
std::string encodePendingMember(const std::string& name, const PendingRecord& record);
std::optional<PendingMap> decodePendingMap(const std::string& json);
std::string encodeSystemFieldsMap(const SystemFieldsMap& fields);
std::optional<SystemFieldsMap> decodeSystemFieldsMap(const std::string& json);
