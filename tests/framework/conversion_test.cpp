/*
 * Checks that values crossing into native code are converted or refused as expected. Each table
 * row round-trips its input through fromValue<T> and then toValue. It then either compares the
 * result with the expected Value or requires an ArgumentError carrying exactly the given message.
 * Separate tests cover double conversion letting NaN through, and Object values keeping key order
 * and being searchable by key.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "modules/framework/nm.h"

namespace {

using nm::Array;
using nm::Value;

// Converts to T and back, so that one table can hold rows of every type.
template <class T>
std::function<Value(const Value&)> through() {
  // The label "f argument 0" starts every refusal message, and nested conversions extend it, so
  // element 1 of the argument is reported as "f argument 0[1]".
  return [](const Value& v) { return nm::toValue(nm::fromValue<T>(v, "f argument 0")); };
}

// Only one outcome is used per row: a non-null refusal sends the row down the refusal branch, and
// its expected is then left empty and never read.
struct Row {
  const char* name;
  std::function<Value(const Value&)> convert;
  Value input;
  Value expected;           // when accepted
  // Null means the conversion must succeed.
  const char* refusal;      // when refused: the full message
};

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Integer rows truncate toward zero and judge range on the truncated value: 2147483647.5 becomes
// 2147483647 and fits int32, while 2147483648.0 is refused. For int64, -2^63 is exactly
// representable and kept, but 2^63 is one past the largest value and refused. Non-finite input is
// refused as not finite before any range check. An optional maps both undefined and null to null
// on the way back out.
std::vector<Row> rows() {
  return {
      {"bool", through<bool>(), true, true, nullptr},
      {"bool refuses a number", through<bool>(), 1, {}, "f argument 0: expected a boolean"},
      {"double", through<double>(), 1.5, 1.5, nullptr},
      {"double passes infinity", through<double>(), -inf, -inf, nullptr},
      {"float", through<float>(), 0.25, 0.25, nullptr},
      {"double refuses a string", through<double>(), "1", {}, "f argument 0: expected a number"},
      {"double refuses a missing argument", through<double>(), Value(), {}, "f argument 0: expected a number"},
      {"int truncates up", through<int64_t>(), 2.9, 2, nullptr},
      {"int truncates toward zero", through<int64_t>(), -2.9, -2, nullptr},
      {"int -0.5 is 0", through<int64_t>(), -0.5, 0, nullptr},
      {"int NaN", through<int64_t>(), nan, {}, "f argument 0: expected a finite number"},
      {"int +inf", through<int64_t>(), inf, {}, "f argument 0: expected a finite number"},
      {"int -inf", through<int64_t>(), -inf, {}, "f argument 0: expected a finite number"},
      {"int64 lowest", through<int64_t>(), -9223372036854775808.0, -9223372036854775808.0, nullptr},
      {"int64 2^63", through<int64_t>(), 9223372036854775808.0, {}, "f argument 0: number out of range for an integer"},
      {"int64 -1e19", through<int64_t>(), -1e19, {}, "f argument 0: number out of range for an integer"},
      {"int32 2^31", through<int32_t>(), 2147483648.0, {}, "f argument 0: number out of range for an integer"},
      {"int32 highest", through<int32_t>(), 2147483647.5, 2147483647, nullptr},
      {"uint8 256", through<uint8_t>(), 256, {}, "f argument 0: number out of range for an integer"},
      {"uint8 -1", through<uint8_t>(), -1, {}, "f argument 0: number out of range for an integer"},
      {"int refuses a bool", through<int>(), true, {}, "f argument 0: expected a number"},
      {"string", through<std::string>(), "h\xC3\xA9llo", "h\xC3\xA9llo", nullptr},
      {"string made valid", through<std::string>(), "a\xFF" "b", "a\xEF\xBF\xBD" "b", nullptr},
      {"string refuses a number", through<std::string>(), 5, {}, "f argument 0: expected a string"},
      {"optional undefined", through<std::optional<double>>(), Value(), nullptr, nullptr},
      {"optional null", through<std::optional<double>>(), nullptr, nullptr, nullptr},
      {"optional value", through<std::optional<int>>(), 3.7, 3, nullptr},
      {"optional wrong type", through<std::optional<int>>(), "3", {}, "f argument 0: expected a number"},
      {"vector", through<std::vector<int64_t>>(), Array{1, 2.5}, Array{1, 2}, nullptr},
      {"vector element path", through<std::vector<int64_t>>(), Array{1, "a"}, {}, "f argument 0[1]: expected a number"},
      {"vector refuses an object", through<std::vector<double>>(), nm::Object{}, {}, "f argument 0: expected an array"},
      {"nested vectors", through<std::vector<std::vector<double>>>(), Array{Array{1}, Array{}}, Array{Array{1}, Array{}}, nullptr},
      {"nested element path", through<std::vector<std::vector<bool>>>(), Array{Array{true, 0}}, {}, "f argument 0[0][1]: expected a boolean"},
      {"object", through<nm::Object>(), nm::Object{{"a", 1}}, nm::Object{{"a", 1}}, nullptr},
      {"object refuses an array", through<nm::Object>(), Array{}, {}, "f argument 0: expected an object"},
      {"array refuses null", through<Array>(), nullptr, {}, "f argument 0: expected an array"},
      {"value passes undefined", through<Value>(), Value(), Value(), nullptr},
  };
}

// SCOPED_TRACE puts the row name on any failure, because all rows share one test.
TEST(Conversion, Table) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    if (row.refusal) {
      try {
        // Only ArgumentError is caught, so any other exception escapes and fails the whole test
        // rather than the row.
        row.convert(row.input);
        ADD_FAILURE() << "accepted";
      } catch (const nm::ArgumentError& e) {
        EXPECT_STREQ(e.what(), row.refusal);
      }
    } else {
      // Relies on Value equality, so an integer result of 2 compares equal to the number 2 in the
      // table.
      EXPECT_EQ(row.convert(row.input), row.expected);
    }
  }
}

// Unlike the integer conversions, which require a finite number, double lets NaN through
// unchanged.
TEST(Conversion, DoublePassesNaNForTheModuleToHandle) {
  EXPECT_TRUE(std::isnan(nm::fromValue<double>(nan, "x")));
}

// An Object is an ordered sequence of key/value pairs, indexed by position. find returns nullptr
// both for a missing key and for a Value that is not an object, such as a number.
TEST(Value, ObjectsKeepInsertionOrderAndFindByKey) {
  Value v = nm::Object{{"z", 1}, {"a", "two"}};
  const nm::Object& o = *v.getIf<nm::Object>();
  EXPECT_EQ(o[0].first, "z");
  EXPECT_EQ(o[1].first, "a");
  ASSERT_NE(v.find("a"), nullptr);
  EXPECT_EQ(*v.find("a"), Value("two"));
  EXPECT_EQ(v.find("missing"), nullptr);
  EXPECT_EQ(Value(3).find("a"), nullptr);
  EXPECT_EQ(Value(3).typeName(), "number");
}

}  // namespace
