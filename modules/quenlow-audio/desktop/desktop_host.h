#pragma once
// What the desktop services need from the host: its windows, a share sheet
// and the desktop's way of opening files. The host implements it over its
// toolkit; the module stays toolkit-free. Everything here is called on the
// main queue only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct WindowColour {
  double red, green, blue, alpha;  // 0…1
  bool operator==(const WindowColour&) const = default;
};

// A window's outer frame in desktop coordinates whose y axis points up from
// the bottom of the primary screen.
struct WindowFrame {
  double x, y, width, height;
  bool operator==(const WindowFrame&) const = default;
};

class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  // The window and, when it has one, its root view.
  virtual void setBackground(WindowColour colour) = 0;
  virtual void setTitle(const std::string& title) = 0;
  // Whether it takes the keyboard now.
  virtual bool isKey() const = 0;
  // None while the desktop has not placed the window yet.
  virtual std::optional<WindowFrame> frame() const = 0;
  // False when the desktop will not move or resize it now (full screen, maximised).
  virtual bool canSetFrame() const = 0;
  // The desktop's own limits (such as the window's minimum size) still apply.
  virtual void setFrame(WindowFrame frame) = 0;
};

class DesktopHost {
 public:
  virtual ~DesktopHost() = default;
  // The application's windows, the main window first.
  virtual std::vector<DesktopWindow*> windows() = 0;
  // Whether a share sheet of ours is still open.
  virtual bool isPresentingShare() const = 0;
  // Offers the file to the user's applications; `completed` runs once on
  // the main queue: true when the user finished a share action.
  virtual void presentShare(const std::string& path, std::function<void(bool completed)> completed) = 0;
  // Opens the file in the desktop's default application for it.
  virtual void openExternally(const std::string& path) = 0;
};
