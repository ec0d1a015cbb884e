#pragma once
// The system-wide notification names that drive the metronome and the
// application's navigation. They are the whole contract between whoever
// posts (the host's menu, any other process) and the audio module that
// observes them.

#include <string_view>

namespace arbelune {

inline constexpr std::string_view kMetronomeToggle = "com.harbenlode.arbelune.metronome.toggle";
inline constexpr std::string_view kMetronomeBpmPlus1 = "com.harbenlode.arbelune.metronome.bpm.plus1";
inline constexpr std::string_view kMetronomeBpmMinus1 = "com.harbenlode.arbelune.metronome.bpm.minus1";
inline constexpr std::string_view kMetronomeBpmPlus5 = "com.harbenlode.arbelune.metronome.bpm.plus5";
inline constexpr std::string_view kMetronomeBpmMinus5 = "com.harbenlode.arbelune.metronome.bpm.minus5";
// Followed by "settings" or "section." and a section id.
inline constexpr std::string_view kUiCommandPrefix = "com.harbenlode.arbelune.ui.";

}  // namespace arbelune
