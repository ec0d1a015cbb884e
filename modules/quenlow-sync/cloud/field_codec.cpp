/*
 * Turns a record's field map into one JSON object of single-key typed values and back again.
 * Decoding skips any entry it cannot read instead of failing the whole map.
 */
#include "modules/quenlow-sync/cloud/field_codec.h"

#include "platform/outside_json.h"

namespace cloud {

std::string encodeFields(const FieldMap& fields) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : fields) {
    std::visit(
        [&, &key = key](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // Each value becomes a one-key object; for example, the text "hi" under "title" gives
          // "title": {"s": "hi"}.
          if constexpr (std::is_same_v<T, std::string>) out[key] = {{"s", v}};
          if constexpr (std::is_same_v<T, int64_t>) out[key] = {{"i", v}};
          if constexpr (std::is_same_v<T, double>) out[key] = {{"d", v}};
          if constexpr (std::is_same_v<T, Asset>) out[key] = {{"a", v.assetId}};
        },
        value);
  }
  // Invalid UTF-8 in text is replaced, so the dump does not throw on it.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

FieldMap decodeFields(const std::string& json) {
  FieldMap fields;
  const auto j = platform::parseOutsideJson(json);
  if (!j.is_object()) return fields;
  for (const auto& [key, typed] : j.items()) {
    // An entry must be an object with exactly one key, so {"s": "a", "i": 1} is dropped.
    if (!typed.is_object() || typed.size() != 1) continue;
    const std::string& kind = typed.begin().key();
    const auto& v = typed.begin().value();
    if (kind == "s" && v.is_string()) fields.emplace(key, v.get<std::string>());
    if (kind == "i" && v.is_number_integer()) fields.emplace(key, v.get<int64_t>());
    // Any number is accepted here, so {"d": 3} reads as 3.0.
    if (kind == "d" && v.is_number()) fields.emplace(key, v.get<double>());
    // Only the asset id comes back; the Asset's first member is left empty.
    if (kind == "a" && v.is_string()) fields.emplace(key, Asset{{}, v.get<std::string>()});
  }
  return fields;
}

}  // namespace cloud
