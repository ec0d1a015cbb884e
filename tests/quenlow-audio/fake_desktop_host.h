#pragma once
// In-process windows and desktop: each window records what it was asked;
// the share sheet stays open until the test closes it with a result.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/quenlow-audio/desktop/desktop_host.h"

namespace zvtest {

class FakeWindow : public DesktopWindow {
 public:
  void setBackground(WindowColour colour) override { backgrounds.push_back(colour); }
  void setTitle(const std::string& t) override { title = t; }
  bool isKey() const override { return key; }
  std::optional<WindowFrame> frame() const override { return placed; }
  bool canSetFrame() const override { return resizable; }
  void setFrame(WindowFrame f) override {
    placed = f;
    frames.push_back(f);
  }

  bool key = false;
  bool resizable = true;
  std::optional<WindowFrame> placed = WindowFrame{100, 200, 1000, 700};
  std::string title;
  std::vector<WindowColour> backgrounds;
  std::vector<WindowFrame> frames;  // every setFrame
};

class FakeDesktopHost : public DesktopHost {
 public:
  std::vector<DesktopWindow*> windows() override {
    std::vector<DesktopWindow*> out;
    for (auto& w : windowList) out.push_back(w.get());
    return out;
  }
  bool isPresentingShare() const override { return static_cast<bool>(shareDone); }
  void presentShare(const std::string& path, std::function<void(bool)> completed) override {
    shared.push_back(path);
    shareDone = std::move(completed);
  }
  void openExternally(const std::string& path) override { opened.push_back(path); }

  // Closes the open share sheet as the user would.
  void finishShare(bool completed) {
    auto done = std::move(shareDone);
    shareDone = nullptr;
    done(completed);
  }
  FakeWindow& addWindow() { return *windowList.emplace_back(std::make_shared<FakeWindow>()); }

  std::vector<std::shared_ptr<FakeWindow>> windowList;
  std::vector<std::string> shared, opened;
  std::function<void(bool)> shareDone;
};

}  // namespace zvtest
