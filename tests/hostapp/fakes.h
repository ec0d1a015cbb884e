/*
 * Each fake turns every call the delegate makes into one text line appended to a Log the test
 * owns, so entries read in call order and the Log must outlive every fake that holds it by
 * reference. A FakeWindow starts with neither root view nor scene, so rootView() and scene()
 * return null until addRoot() or addScene() is called. Views tag their lines with their own name,
 * and subviews write to the same log as their parent. ScriptedParty stands in for both the
 * subscribers and the linking layer, logging each callback under its name and giving one fixed
 * answer.
 */
#pragma once
// Fakes of the window, the factory and the event parties that record what the
// application delegate does to them, in one shared log.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app_delegate.h"

namespace arbelune::testing {

using Log = std::vector<std::string>;

std::string describe(host::Rgba c);

class FakeView final : public host::View {
 public:
  FakeView(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
  void setBackground(host::Rgba c) override { log_.push_back(name_ + " background " + describe(c)); }
  void setOpaque(bool opaque) override { log_.push_back(name_ + (opaque ? " opaque" : " not opaque")); }
  // The first subview added, or null while none has been added.
  host::View* firstSubview() override { return subviews_.empty() ? nullptr : subviews_.front().get(); }
  // The new subview writes to the same log, so its lines interleave with the parent's in call
  // order.
  void addSubview(std::string name) { subviews_.push_back(std::make_unique<FakeView>(log_, std::move(name))); }

 private:
  Log& log_;
  std::string name_;
  std::vector<std::unique_ptr<FakeView>> subviews_;
};

class FakeScene final : public host::WindowScene, public host::SizeRestrictions {
 public:
  FakeScene(Log& log, bool restrictions) : log_(log), restrictions_(restrictions) {}
  // Built with restrictions the scene is its own SizeRestrictions, so a minimum size set through
  // it is logged as e.g. "minimum 520x660"; otherwise the delegate gets null.
  host::SizeRestrictions* sizeRestrictions() override { return restrictions_ ? this : nullptr; }
  void setMinimumSize(host::Size s) override {
    log_.push_back("minimum " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }

 private:
  Log& log_;
  bool restrictions_;
};

class FakeWindow final : public host::Window {
 public:
  explicit FakeWindow(Log& log) : log_(log) {}
  // The style is logged as the enum's integer value.
  void setInterfaceStyle(host::InterfaceStyle s) override { log_.push_back("style " + std::to_string(int(s))); }
  void setBackground(host::Rgba c) override { log_.push_back("window background " + describe(c)); }
  host::View* rootView() override { return root.get(); }
  host::WindowScene* scene() override { return scene_.get(); }

  // Replaces any earlier root; the old root and its subviews are destroyed with it.
  FakeView& addRoot() { return *(root = std::make_unique<FakeView>(log_, "root")); }
  void addScene(bool restrictions) { scene_ = std::make_unique<FakeScene>(log_, restrictions); }
  std::unique_ptr<FakeView> root;

 private:
  Log& log_;
  std::unique_ptr<FakeScene> scene_;
};

// Subscribers and linking layer with scripted answers.
struct ScriptedParty final : host::AppDelegateSubscribers, host::LinkingLayer {
  // The same answer is returned from every callback, for a party that always accepts or always
  // declines.
  ScriptedParty(Log& log, std::string name, bool answer) : log(log), name(std::move(name)), answer(answer) {}
  bool didFinishLaunching(const std::optional<nm::Object>& options) override {
    log.push_back(name + " launch" + (options ? " with options" : " without options"));
    return answer;
  }
  bool openURL(const std::string& url, const nm::Object&) override {
    log.push_back(name + " open " + url);
    return answer;
  }
  bool continueActivity(const host::UserActivity& activity, const host::RestorationHandler&) override {
    log.push_back(name + " continue " + activity.activityType);
    return answer;
  }
  Log& log;
  std::string name;
  bool answer;
};

}  // namespace arbelune::testing
