#pragma once
// The audio module's desktop services on the host's Qt windows: colour,
// title and frame of each window, the share sheet (the desktop portal's
// "open with" when a portal answers, else the file's default application),
// and opening files with the default application (QDesktopServices).

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "modules/quenlow-audio/desktop/desktop_host.h"
#include "platform/desktop_portal.h"

namespace arbelune::host {

class QtDesktopHost final : public DesktopHost {
 public:
  // `windows` lists the host's top-level widgets, its main window first.
  explicit QtDesktopHost(std::function<std::vector<QWidget*>()> windows);
  ~QtDesktopHost() override;

  std::vector<DesktopWindow*> windows() override;
  bool isPresentingShare() const override { return presenting_; }
  void presentShare(const std::string& path, std::function<void(bool completed)> completed) override;
  void openExternally(const std::string& path) override;

 private:
  class Window;
  std::function<std::vector<QWidget*>()> list_;
  std::vector<std::unique_ptr<Window>> windows_;  // valid until the next windows()
  bool presenting_ = false;
  platform::OpenWithPortal portal_;  // after presenting_: goes first, answering what is open
};

}  // namespace arbelune::host
