/*
 * Holds the out-of-line parts of Value and Callback. Every copy of a Callback shares one State
 * with an atomic called flag, so only the first call invokes the function. Objects are searched
 * linearly, so a repeated key yields its first entry.
 */
#include "modules/framework/value.h"

namespace nm {

Value::Value(Array a) : storage_(std::move(a)) {}
Value::Value(Object o) : storage_(std::move(o)) {}
Value::Value(Callback c) : storage_(std::move(c)) {}

Callback::Callback(Invoke invoke) : state_(std::make_shared<State>()) { state_->invoke = std::move(invoke); }

void Callback::operator()(Array args) const {
  // exchange returns the previous flag, so later calls from any thread return here.
  if (state_->called.exchange(true)) return;
  state_->invoke(std::move(args));
}

const Value* Value::find(std::string_view key) const {
  const Object* object = getIf<Object>();
  return object ? nm::find(*object, key) : nullptr;
}

std::string_view Value::typeName() const {
  // Indexed by the variant's alternative index, so the order must match Storage's alternatives.
  static constexpr std::string_view names[] = {"undefined", "null",   "boolean", "number",
                                                "string",    "array",  "object",  "function"};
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
