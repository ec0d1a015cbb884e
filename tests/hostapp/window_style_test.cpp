// The window styling: what each kind of window gets, and the minimum size
// that is handed to a scene once per process.

#include <gtest/gtest.h>

#include "host/mac_window_style.h"
#include "tests/hostapp/fakes.h"

namespace arbelune::testing {
namespace {

const std::string kColour = "0.039/0.039/0.047/1.0";

TEST(WindowStyle, WhatEachWindowGets) {
  struct Case {
    const char* name;
    bool root, subviews, scene, restrictions;
    Log expected;
  };
  const Case cases[] = {
      {"everything", true, true, true, true,
       {"style 2", "window background " + kColour, "root background " + kColour, "first background " + kColour,
        "first opaque", "minimum 520x660"}},
      {"no root view controller", false, false, true, true, {"style 2", "window background " + kColour, "minimum 520x660"}},
      {"root without subviews", true, false, true, true,
       {"style 2", "window background " + kColour, "root background " + kColour, "minimum 520x660"}},
      {"scene without size restrictions", true, false, true, false,
       {"style 2", "window background " + kColour, "root background " + kColour}},
      {"no scene yet", false, false, false, false, {"style 2", "window background " + kColour}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    FakeWindow window(log);
    if (c.root) {
      FakeView& root = window.addRoot();
      if (c.subviews) {
        root.addSubview("first");
        root.addSubview("second");  // left alone
      }
    }
    if (c.scene) window.addScene(c.restrictions);
    bool applied = false;
    host::applyWindowStyle(&window, applied);
    EXPECT_EQ(log, c.expected);
    EXPECT_EQ(applied, c.scene);
  }
}

TEST(WindowStyle, MinimumSizeOncePerProcess) {
  Log log;
  bool applied = false;
  host::applyWindowStyle(nullptr, applied);  // no window: nothing, and nothing used up
  EXPECT_FALSE(applied);

  FakeWindow window(log);
  host::applyWindowStyle(&window, applied);  // no scene yet: tried again later
  window.addScene(true);
  host::applyWindowStyle(&window, applied);
  host::applyWindowStyle(&window, applied);  // a later activation restyles without the minimum
  const Log expected = {"style 2", "window background " + kColour, "style 2", "window background " + kColour,
                        "minimum 520x660", "style 2", "window background " + kColour};
  EXPECT_EQ(log, expected);

  Log other;
  FakeWindow bare(other);
  bare.addScene(false);
  bool used = false;
  host::applyWindowStyle(&bare, used);  // a scene without restrictions uses the one chance up
  EXPECT_TRUE(used);
}

}  // namespace
}  // namespace arbelune::testing
