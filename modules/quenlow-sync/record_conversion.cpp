/*
 * Reads a JavaScript record dictionary into a PendingRecord through small readers that give null,
 * zero or false when a key is missing or holds another type.
 */
#include "modules/quenlow-sync/record_conversion.h"

#include <cmath>
#include <limits>

namespace {

const std::string* textAt(const nm::Object& dict, const char* key) {
  const nm::Value* v = nm::find(dict, key);
  return v ? v->getIf<std::string>() : nullptr;
}

// Fraction dropped; non-finite gives 0 and out-of-range saturates, where a plain cast is undefined.
int64_t integerAt(const nm::Object& dict, const char* key) {
  const nm::Value* v = nm::find(dict, key);
  const double* d = v ? v->getIf<double>() : nullptr;
  if (!d || !std::isfinite(*d)) return 0;
  // Example: 1e19 reaches the upper bound and gives the largest int64_t; 12.9 gives 12 and -12.9
  // gives -12.
  if (*d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (*d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(*d);
}

bool flagAt(const nm::Object& dict, const char* key) {
  const nm::Value* v = nm::find(dict, key);
  const bool* b = v ? v->getIf<bool>() : nullptr;
  return b && *b;
}

}  // namespace

std::optional<PendingRecord> pendingRecordFrom(const nm::Object& dict) {
  const std::string* table = textAt(dict, "table");
  const std::string* id = textAt(dict, "id");
  const std::string* payload = textAt(dict, "payloadJson");
  if (!table || !id || !payload) return std::nullopt;
  PendingRecord r;
  r.table = *table;
  r.id = *id;
  r.payloadJson = *payload;
  r.updatedAtMs = integerAt(dict, "updatedAtMs");
  r.version = integerAt(dict, "version");
  r.deleted = flagAt(dict, "deleted");
  if (const std::string* path = textAt(dict, "fileRelPath")) r.fileRelPath = *path;
  // assetPresent is always set here, to false when missing or not a bool, unlike a record decoded
  // from pending.json where it can stay empty.
  r.assetPresent = flagAt(dict, "assetPresent");
  return r;
}
