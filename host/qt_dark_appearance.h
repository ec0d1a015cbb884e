#pragma once
// The dark appearance under Qt 6.4, which has no colour-scheme switch: the
// Fusion style with a dark palette, applied to the whole application so that
// pop-up menus (windows of their own) are dark as well.
//
// Disabled text is dimmer than enabled text and is not etched: Fusion etches
// disabled text with the palette's light colour, which on a dark background
// makes it look bolder than enabled text. A menu bar that holds the keyboard
// (after Alt) shows its active title, as it does while a menu is open.

#include <QPalette>

namespace arbelune::host {

QPalette darkPalette();

// Idempotent: the style is made once, the palette set each time.
void applyDarkAppearance();

}  // namespace arbelune::host
