/*
 * Out-of-line conversions for the plain kinds. Each checks that the Value holds exactly the
 * expected alternative, and otherwise throws through refuse, whose message joins the argument
 * label and the expectation.
 */
#include "modules/framework/conversion.h"

namespace nm {

void refuse(const std::string& what, std::string_view expectation) {
  std::string message = what;
  message += ": ";
  message += expectation;
  throw ArgumentError(message);
}

namespace detail {

double numberOrRefuse(const Value& value, const std::string& what) {
  const double* number = value.getIf<double>();
  if (!number) refuse(what, "expected a number");
  return *number;
}

double integralOrRefuse(const Value& value, const std::string& what, double low, double high) {
  const double number = numberOrRefuse(value, what);
  // Checked before truncating, since NaN compares false against both bounds and would pass the
  // range test.
  if (!std::isfinite(number)) refuse(what, "expected a finite number");
  const double truncated = std::trunc(number);
  // The upper bound is exclusive. For int32, high is 2^31, so 2147483647.9 truncates to 2147483647
  // and passes, and 2147483648 is refused; -2147483648.5 truncates to low and passes.
  if (truncated < low || truncated >= high) refuse(what, "number out of range for an integer");
  return truncated;
}

}  // namespace detail

bool Converter<bool>::from(const Value& value, const std::string& what) {
  const bool* b = value.getIf<bool>();
  if (!b) refuse(what, "expected a boolean");
  return *b;
}

std::string Converter<std::string>::from(const Value& value, const std::string& what) {
  const std::string* s = value.getIf<std::string>();
  if (!s) refuse(what, "expected a string");
  return utf8::sanitize(*s);
}

Array Converter<Array>::from(const Value& value, const std::string& what) {
  const Array* a = value.getIf<Array>();
  if (!a) refuse(what, "expected an array");
  return *a;
}

Object Converter<Object>::from(const Value& value, const std::string& what) {
  const Object* o = value.getIf<Object>();
  if (!o) refuse(what, "expected an object");
  return *o;
}

Callback Converter<Callback>::from(const Value& value, const std::string& what) {
  const Callback* c = value.getIf<Callback>();
  if (!c) refuse(what, "expected a function");
  return *c;
}

}  // namespace nm
