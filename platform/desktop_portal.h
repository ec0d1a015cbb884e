#pragma once
// The desktop portal's "open with" for one file: the portal shows the
// applications that can take the file and hands it to the one the user picks
// (OpenURI.OpenFile with "ask"). The portal answers on the user's session bus
// for the desktop in use; without one the question is Unavailable and the
// caller opens the file some other way.

#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class PortalAnswer { Completed, Cancelled, Unavailable };

// Main queue only. One question at a time.
class OpenWithPortal {
 public:
  OpenWithPortal();
  ~OpenWithPortal();  // a question still open is answered Cancelled
  OpenWithPortal(const OpenWithPortal&) = delete;
  OpenWithPortal& operator=(const OpenWithPortal&) = delete;

  // `parentWindow` names the window the chooser belongs to ("x11:1a00003"),
  // or is empty. `answer` runs once, later, on the main queue.
  void ask(const std::string& path, const std::string& parentWindow, std::function<void(PortalAnswer)> answer);
  bool asking() const { return static_cast<bool>(current_); }

 private:
  class Request;
  std::shared_ptr<Request> current_;
};

}  // namespace platform
