#pragma once
// A JavaScript record dictionary as a pending record: "table", "id" and
// "payloadJson" must be text, everything else falls back to its default.

#include <optional>

#include "modules/framework/value.h"
#include "modules/quenlow-sync/pending_record.h"

std::optional<PendingRecord> pendingRecordFrom(const nm::Object& dict);
