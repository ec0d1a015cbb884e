#pragma once
// What both hosts set up around Qt so that their first screen holds only what
// a user can act on.

namespace arbelune::host {

// Before the application object: when the session names no runtime folder
// (a plain terminal, a chroot, CI), a private one of ours, mode 0700.
void preparePrivateRuntimeDir();

// Drops Qt's notices that nobody can act on: the offscreen platform's about
// window calls it cannot carry out (size hints, raising), and Qt Multimedia's
// that it converts video frames without a graphics context. Every other
// message passes to Qt's handler.
void filterToolkitNotices();

}  // namespace arbelune::host
