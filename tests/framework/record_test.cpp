/*
 * Checks records: structs whose fields are mapped to object keys through an nm::RecordTraits
 * specialization. fromValue reads an Object key by key and keeps a field's default when its key is
 * missing, undefined or a non-finite number. A wrong-typed key is refused with the path
 * "argument.key", and unknown keys are ignored. toValue writes every field back out in the order
 * the traits list them, and a field given a bound reads at most that many list elements.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "modules/framework/nm.h"

namespace {

// These initializers are the defaults that missing keys keep.
struct ClickConfig {
  double bpm = 120;
  int64_t beats = 4;
  bool accent = true;
  std::string sound = "wood";
  std::optional<double> swing;
};

}  // namespace

// The tuple order fixes the key order of toValue's output.
template <>
struct nm::RecordTraits<ClickConfig> {
  static constexpr auto fields = std::make_tuple(
      nm::field("bpm", &ClickConfig::bpm), nm::field("beats", &ClickConfig::beats),
      nm::field("accent", &ClickConfig::accent), nm::field("sound", &ClickConfig::sound),
      nm::field("swing", &ClickConfig::swing));
};

namespace {
struct BarConfig {
  std::vector<int64_t> accents = {3};
};
}  // namespace

template <>
struct nm::RecordTraits<BarConfig> {
  // The third argument bounds the list to 2 elements.
  static constexpr auto fields = std::make_tuple(nm::field("accents", &BarConfig::accents, 2));
};

namespace {

using nm::Object;
using nm::Value;

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

ClickConfig read(const Object& given) { return nm::fromValue<ClickConfig>(given, "configure argument 0"); }

// beats 7.9 truncates to 7. An infinite beats keeps its default of 4 here, whereas the plain
// integer conversion refuses infinity.
TEST(Record, MissingAndNonFiniteKeysKeepTheirDefaults) {
  struct Case {
    const char* name;
    Object given;
    double bpm;
    int64_t beats;
    bool accent;
    std::string sound;
    std::optional<double> swing;
  };
  const Case cases[] = {
      {"empty", {}, 120, 4, true, "wood", std::nullopt},
      {"one key set, the rest default", {{"bpm", 100}}, 100, 4, true, "wood", std::nullopt},
      {"undefined is missing", {{"beats", Value()}, {"accent", false}}, 120, 4, false, "wood", std::nullopt},
      {"NaN bpm", {{"bpm", nan}, {"beats", 3}}, 120, 3, true, "wood", std::nullopt},
      {"infinite integer", {{"beats", inf}, {"bpm", -inf}}, 120, 4, true, "wood", std::nullopt},
      {"non-finite optional", {{"swing", nan}}, 120, 4, true, "wood", std::nullopt},
      {"all set, unknown key ignored",
       {{"bpm", 90.5}, {"beats", 7.9}, {"accent", false}, {"sound", "hat"}, {"swing", 0.6}, {"extra", 1}},
       90.5, 7, false, "hat", 0.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClickConfig r = read(c.given);
    EXPECT_EQ(r.bpm, c.bpm);
    EXPECT_EQ(r.beats, c.beats);
    EXPECT_EQ(r.accent, c.accent);
    EXPECT_EQ(r.sound, c.sound);
    EXPECT_EQ(r.swing, c.swing);
  }
}

// 1e300 is finite, so it is converted rather than defaulted and then refused as out of range. null
// counts as present, unlike undefined.
TEST(Record, WrongTypedKeyIsRefusedWithItsPath) {
  struct Case {
    Value given;
    const char* message;
  };
  const Case cases[] = {
      {Object{{"bpm", "fast"}}, "configure argument 0.bpm: expected a number"},
      {Object{{"beats", 1e300}}, "configure argument 0.beats: number out of range for an integer"},
      {Object{{"accent", nullptr}}, "configure argument 0.accent: expected a boolean"},
      {nm::Array{}, "configure argument 0: expected an object"},
  };
  for (const Case& c : cases) {
    try {
      nm::fromValue<ClickConfig>(c.given, "configure argument 0");
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const nm::ArgumentError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Elements past the bound are dropped unread: a wrong one there refuses nothing.
TEST(Record, AListKeyKeepsNoMoreElementsThanItsBound) {
  // {1, 2.7, 3, 4} keeps {1, 2}: 2.7 is truncated, and 3 and 4 are never read.
  const struct {
    nm::Array given;
    std::vector<int64_t> kept;
  } cases[] = {
      {{}, {}},
      {{1}, {1}},
      {{1, 2}, {1, 2}},
      {{1, 2.7, 3, 4}, {1, 2}},
      {{1, 2, "loud", Object{}}, {1, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nm::fromValue<BarConfig>(Object{{"accents", c.given}}, "configure argument 0").accents, c.kept);
  }
  // Within the bound, a wrong element is still refused.
  EXPECT_THROW(nm::fromValue<BarConfig>(Object{{"accents", nm::Array{1, "loud"}}}, "configure argument 0"),
               nm::ArgumentError);
}

TEST(Record, GoesOutAsAnObjectInFieldOrder) {
  ClickConfig r;
  r.swing = 0.5;
  EXPECT_EQ(nm::toValue(r),
            Value(Object{{"bpm", 120}, {"beats", 4}, {"accent", true}, {"sound", "wood"}, {"swing", 0.5}}));
}

}  // namespace
