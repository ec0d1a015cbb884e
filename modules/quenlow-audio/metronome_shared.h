#pragma once
// The system-wide notification names that drive the metronome and the
// application's navigation. They are the whole contract between whoever
// posts them (the host's menu, any other process of the session) and the
// audio module that observes them.

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct MetronomeSignal {
  static constexpr std::string_view toggle = "com.harbenlode.arbelune.metronome.toggle";
  static constexpr std::string_view plus1 = "com.harbenlode.arbelune.metronome.bpm.plus1";
  static constexpr std::string_view minus1 = "com.harbenlode.arbelune.metronome.bpm.minus1";
  static constexpr std::string_view plus5 = "com.harbenlode.arbelune.metronome.bpm.plus5";
  static constexpr std::string_view minus5 = "com.harbenlode.arbelune.metronome.bpm.minus5";
  static constexpr std::array<std::string_view, 5> all = {toggle, plus1, minus1, plus5, minus5};
};

// Followed by a navigation command: "settings", or "section." and a section id.
inline constexpr std::string_view kUiCommandPrefix = "com.harbenlode.arbelune.ui.";

// The section ids of the navigation commands, in menu order.
inline constexpr std::array<std::string_view, 8> kUiSections = {"Home",     "Tuner",   "Scores", "Recording",
                                                                "Projects", "Journal", "Piano",  "Stats"};

// The nine navigation names: settings, then each section.
inline const std::vector<std::string>& uiSignals() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all{std::string(kUiCommandPrefix) + "settings"};
    for (std::string_view section : kUiSections) all.push_back(std::string(kUiCommandPrefix) + "section." + std::string(section));
    return all;
  }();
  return names;
}
