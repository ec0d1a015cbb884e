#pragma once
// The `arbelune` program: `arbelune [--bundle PATH] [URL]`.
//
// Runs the Qt application loop with the application delegate: the bundle
// (main.jsbundle beside the executable or in ../share/arbelune, or PATH) in
// the styled window with the menu bar. Without a display it runs on Qt's
// offscreen platform and tells the bundle so with the launch option
// {"headless": true}. A URL opens in the running instance when there is one.
// Status: what the bundle passes to exit(); 0 when the window is closed or
// the URL was handed to the running instance; 2 for a bad command line or
// no readable bundle.

namespace arbelune::host {

int runApplication(int argc, char** argv);

}  // namespace arbelune::host
