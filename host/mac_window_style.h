#pragma once
// The application window's look: dark, near-black, and a minimum size that is
// handed to a window scene once per process, so that a size the user chose
// later is never undone by a re-styling.

#include "host/window_model.h"

namespace arbelune::host {

inline constexpr Rgba kWindowColour{0.039, 0.039, 0.047, 1.0};
inline constexpr Size kMinimumWindowSize{520, 660};

// No window: nothing happens. `minimumSizeApplied` becomes true the first time
// the window has a scene, even when that scene has no size restrictions.
void applyWindowStyle(Window* window, bool& minimumSizeApplied);

}  // namespace arbelune::host
