#pragma once
// Conversion between Values and the native types that module functions
// declare. fromValue refuses (ArgumentError) what cannot be converted; `what`
// names the argument for the message, e.g. "configure argument 0".
//
//   bool                 a boolean only
//   double, float        any number (non-finite values pass; the module decides)
//   integers             a finite number within the type's range, truncated
//                        toward zero; NaN, ±infinity and out-of-range refused
//   std::string          a string (always valid UTF-8)
//   std::optional<T>     undefined or null -> nullopt, else as T
//   std::vector<T>       an array, element by element
//   Value, Array, Object as they are (Array and Object must match)
//   Callback             a JavaScript function (only as an argument of a function)
//   records              see record_traits.h

#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "modules/framework/argument_error.h"
#include "modules/framework/record_traits.h"
#include "modules/framework/utf8.h"
#include "modules/framework/value.h"

namespace nm {

template <class T>
struct Converter;

template <class T>
T fromValue(const Value& value, const std::string& what) {
  return Converter<std::remove_cvref_t<T>>::from(value, what);
}

template <class T>
Value toValue(const T& native) {
  return Converter<std::remove_cvref_t<T>>::to(native);
}

namespace detail {
double numberOrRefuse(const Value& value, const std::string& what);
// Truncates toward zero; refuses non-finite values and values outside [low, high).
double integralOrRefuse(const Value& value, const std::string& what, double low, double high);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Members whose non-finite input falls back to the record's default.
template <class M>
constexpr bool takesNumber() {
  if constexpr (IsOptional<M>::value) {
    return takesNumber<typename M::value_type>();
  } else {
    return std::is_arithmetic_v<M> && !std::is_same_v<M, bool>;
  }
}
}  // namespace detail

template <>
struct Converter<bool> {
  static bool from(const Value& value, const std::string& what);
  static Value to(bool b) { return b; }
};

template <std::floating_point F>
struct Converter<F> {
  static F from(const Value& value, const std::string& what) {
    return static_cast<F>(detail::numberOrRefuse(value, what));
  }
  static Value to(F number) { return static_cast<double>(number); }
};

template <std::integral I>
  requires(!std::is_same_v<I, bool>)
struct Converter<I> {
  static I from(const Value& value, const std::string& what) {
    // Powers of two are exact doubles, so these bounds are exact for every width.
    constexpr int bits = std::numeric_limits<I>::digits;
    const double high = std::ldexp(1.0, bits);
    const double low = std::is_signed_v<I> ? -high : 0.0;
    return static_cast<I>(detail::integralOrRefuse(value, what, low, high));
  }
  static Value to(I number) { return static_cast<double>(number); }
};

template <>
struct Converter<std::string> {
  static std::string from(const Value& value, const std::string& what);
  static Value to(const std::string& s) { return utf8::sanitize(s); }
};

template <>
struct Converter<Value> {
  static Value from(const Value& value, const std::string&) { return value; }
  static Value to(const Value& value) { return value; }
};

template <>
struct Converter<Array> {
  static Array from(const Value& value, const std::string& what);
  static Value to(const Array& a) { return a; }
};

template <>
struct Converter<Object> {
  static Object from(const Value& value, const std::string& what);
  static Value to(const Object& o) { return o; }
};

template <>
struct Converter<Callback> {
  static Callback from(const Value& value, const std::string& what);
};

template <class T>
struct Converter<std::optional<T>> {
  static std::optional<T> from(const Value& value, const std::string& what) {
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    return fromValue<T>(value, what);
  }
  static Value to(const std::optional<T>& o) { return o ? toValue(*o) : Value(nullptr); }
};

template <class T>
  requires(!std::is_same_v<T, Value>)
struct Converter<std::vector<T>> {
  static std::vector<T> from(const Value& value, const std::string& what) {
    const Array* array = value.getIf<Array>();
    if (!array) refuse(what, "expected an array");
    std::vector<T> out;
    out.reserve(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
      out.push_back(fromValue<T>((*array)[i], what + "[" + std::to_string(i) + "]"));
    }
    return out;
  }
  static Value to(const std::vector<T>& v) {
    Array out;
    out.reserve(v.size());
    for (const T& item : v) out.push_back(toValue(item));
    return out;
  }
};

template <Record R>
struct Converter<R> {
  static R from(const Value& value, const std::string& what) {
    const Object* object = value.getIf<Object>();
    if (!object) refuse(what, "expected an object");
    R record{};
    std::apply([&](const auto&... f) { (fill(record, *object, f, what), ...); },
               RecordTraits<R>::fields);
    return record;
  }

  static Value to(const R& record) {
    Object out;
    std::apply([&](const auto&... f) { (out.emplace_back(f.key, toValue(record.*f.member)), ...); },
               RecordTraits<R>::fields);
    return out;
  }

 private:
  template <class M>
  static void fill(R& record, const Object& object, const Field<R, M>& f, const std::string& what) {
    const Value* given = find(object, f.key);
    if (!given || given->isUndefined()) return;
    if constexpr (detail::takesNumber<M>()) {
      const double* number = given->getIf<double>();
      if (number && !std::isfinite(*number)) return;
    }
    const Array* list = f.maxElements > 0 ? given->getIf<Array>() : nullptr;
    if (list && list->size() > f.maxElements) {
      const Value kept = Array(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(f.maxElements));
      record.*f.member = fromValue<M>(kept, what + "." + f.key);
    } else {
      record.*f.member = fromValue<M>(*given, what + "." + f.key);
    }
  }
};

}  // namespace nm
