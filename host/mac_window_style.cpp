/*
 * Applies the dark colour on every call to the window, its root view and that view's first
 * subview. The minimum scene size is set only once, and the caller's flag records when it has
 * been.
 */
#include "host/mac_window_style.h"

namespace arbelune::host {

void applyWindowStyle(Window* window, bool& minimumSizeApplied) {
  if (!window) return;
  window->setInterfaceStyle(InterfaceStyle::Dark);
  window->setBackground(kWindowColour);
  if (View* root = window->rootView()) {
    root->setBackground(kWindowColour);
    if (View* first = root->firstSubview()) {
      first->setBackground(kWindowColour);
      first->setOpaque(true);
    }
  }
  if (minimumSizeApplied) return;
  WindowScene* scene = window->scene();
  if (!scene) return;  // a later activation tries again
  if (SizeRestrictions* restrictions = scene->sizeRestrictions()) restrictions->setMinimumSize(kMinimumWindowSize);
  minimumSizeApplied = true;
}

}  // namespace arbelune::host
