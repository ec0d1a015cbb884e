#pragma once
// The values that cross between JavaScript and native code. Numbers are
// doubles, as in JavaScript; objects keep their keys in insertion order, as
// JavaScript's property enumeration does. Undefined only appears at the
// conversion boundary (a missing argument or record key). A callback is a
// JavaScript function passed as an argument of a module function.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace nm {

struct Undefined {
  friend bool operator==(Undefined, Undefined) { return true; }
};

class Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>;

// A response callback: the first call, from any thread, runs the JavaScript
// function on the JavaScript thread with these arguments; later calls are
// dropped. Copies share the one function.
class Callback {
 public:
  using Invoke = std::function<void(Array args)>;
  explicit Callback(Invoke invoke);
  void operator()(Array args) const;
  friend bool operator==(const Callback& a, const Callback& b) { return a.state_ == b.state_; }

 private:
  struct State {
    Invoke invoke;
    std::atomic<bool> called{false};
  };
  std::shared_ptr<State> state_;
};

class Value {
 public:
  using Storage = std::variant<Undefined, std::nullptr_t, bool, double, std::string, Array, Object, Callback>;

  Value() = default;
  Value(Undefined) {}
  Value(std::nullptr_t) : storage_(nullptr) {}
  Value(bool b) : storage_(b) {}
  template <class N>
    requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool>)
  Value(N number) : storage_(static_cast<double>(number)) {}
  Value(const char* s) : storage_(std::string(s)) {}
  Value(std::string s) : storage_(std::move(s)) {}
  Value(Array a);
  Value(Object o);
  Value(Callback c);

  bool isUndefined() const { return std::holds_alternative<Undefined>(storage_); }
  bool isNull() const { return std::holds_alternative<std::nullptr_t>(storage_); }
  bool isBool() const { return std::holds_alternative<bool>(storage_); }
  bool isNumber() const { return std::holds_alternative<double>(storage_); }
  bool isString() const { return std::holds_alternative<std::string>(storage_); }
  bool isArray() const { return std::holds_alternative<Array>(storage_); }
  bool isObject() const { return std::holds_alternative<Object>(storage_); }
  bool isCallback() const { return std::holds_alternative<Callback>(storage_); }

  // Pointer to the held alternative, or null when the value holds another.
  template <class T>
  const T* getIf() const {
    return std::get_if<T>(&storage_);
  }
  // The value under `key` of an object; null for a missing key or a non-object.
  const Value* find(std::string_view key) const;
  // JavaScript's name for the kind of value, for messages.
  std::string_view typeName() const;

  const Storage& storage() const { return storage_; }
  friend bool operator==(const Value& a, const Value& b);

 private:
  Storage storage_;
};

const Value* find(const Object& object, std::string_view key);

}  // namespace nm
