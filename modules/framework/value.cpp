#include "modules/framework/value.h"

namespace nm {

Value::Value(Array a) : storage_(std::move(a)) {}
Value::Value(Object o) : storage_(std::move(o)) {}

const Value* Value::find(std::string_view key) const {
  const Object* object = getIf<Object>();
  return object ? nm::find(*object, key) : nullptr;
}

std::string_view Value::typeName() const {
  static constexpr std::string_view names[] = {"undefined", "null",  "boolean", "number",
                                                "string",    "array", "object"};
  return names[storage_.index()];
}

bool operator==(const Value& a, const Value& b) { return a.storage_ == b.storage_; }

const Value* find(const Object& object, std::string_view key) {
  for (const auto& [k, v] : object) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace nm
