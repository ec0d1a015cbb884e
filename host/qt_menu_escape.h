#pragma once
// Escape in a menu of the menu bar closes the menu and leaves the keyboard
// with the content, as desktop applications do. Qt would instead hand the
// keyboard to the menu bar for navigating its titles, where the space bar
// and the window's shortcuts no longer reach the content until a second
// Escape or a click.

#include <QMenuBar>

namespace arbelune::host {

// For the menus the bar holds now; call again after the bar is rebuilt.
void closeMenusOnEscape(QMenuBar& bar);

}  // namespace arbelune::host
