#pragma once
// The kind of value a function declares for each argument, derived from its
// parameter types, so that a host can refuse a value of the wrong kind before
// it converts the whole of it (a sparse array of millions of holes where a
// number is declared costs nothing to refuse, and seconds to convert).
// The framework's own conversion still decides, and words, every refusal.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/framework/conversion.h"

namespace nm {

struct ArgumentShape {
  enum class Kind { Any, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Any;
  bool nullable = false;  // undefined and null are accepted too
  // Array: the shape of every element; null for an array of anything.
  std::shared_ptr<const ArgumentShape> element;
  // Array of a record key: how many elements the record keeps (0: all). A
  // host need not read any beyond.
  size_t maxElements = 0;
  // Object of a record: the declared keys, in the order the record fills them.
  // A record reads no other key, so a host need not convert any other.
  bool record = false;
  std::vector<std::pair<std::string, ArgumentShape>> fields;
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

inline ArgumentShape ofKind(ArgumentShape::Kind kind) {
  ArgumentShape shape;
  shape.kind = kind;
  return shape;
}

}  // namespace detail

template <class T>
ArgumentShape shapeOf();

template <class R, class M>
ArgumentShape fieldShape(const Field<R, M>& f) {
  ArgumentShape shape = shapeOf<M>();
  shape.maxElements = f.maxElements;
  return shape;
}

template <class T>
ArgumentShape shapeOf() {
  using K = ArgumentShape::Kind;
  if constexpr (detail::IsOptional<T>::value) {
    ArgumentShape shape = shapeOf<typename T::value_type>();
    shape.nullable = true;
    return shape;
  } else if constexpr (std::is_same_v<T, bool>) {
    return detail::ofKind(K::Boolean);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return detail::ofKind(K::Number);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::ofKind(K::String);
  } else if constexpr (std::is_same_v<T, Array>) {
    return detail::ofKind(K::Array);
  } else if constexpr (std::is_same_v<T, Object>) {
    return detail::ofKind(K::Object);
  } else if constexpr (detail::IsVector<T>::value) {
    ArgumentShape shape = detail::ofKind(K::Array);
    shape.element = std::make_shared<const ArgumentShape>(shapeOf<typename T::value_type>());
    return shape;
  } else if constexpr (Record<T>) {
    ArgumentShape shape = detail::ofKind(K::Object);
    shape.record = true;
    std::apply([&](const auto&... f) { (shape.fields.emplace_back(f.key, fieldShape(f)), ...); },
               RecordTraits<T>::fields);
    return shape;
  } else {
    return {};  // Value: anything
  }
}

}  // namespace nm
