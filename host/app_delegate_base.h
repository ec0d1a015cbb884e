#pragma once
// The application events a delegate receives, and the two parties it passes
// them on to: the subscribers (handlers that platform packages register) and
// the JavaScript linking layer.

#include <functional>
#include <optional>
#include <string>

#include "modules/framework/value.h"

namespace arbelune::host {

// A continued user activity: what the user was doing on another device.
struct UserActivity {
  std::string activityType;
  std::optional<std::string> webpageURL;
};
using RestorationHandler = std::function<void()>;

class AppDelegateSubscribers {
 public:
  virtual ~AppDelegateSubscribers() = default;
  virtual bool didFinishLaunching(const std::optional<nm::Object>& launchOptions) = 0;
  virtual bool openURL(const std::string& url, const nm::Object& options) = 0;
  virtual bool continueActivity(const UserActivity& activity, const RestorationHandler& restoration) = 0;
};

class LinkingLayer {
 public:
  virtual ~LinkingLayer() = default;
  virtual bool openURL(const std::string& url, const nm::Object& options) = 0;
  virtual bool continueActivity(const UserActivity& activity, const RestorationHandler& restoration) = 0;
};

// No platform package on Linux registers a subscriber; an empty list answers
// like this.
class NoSubscribers final : public AppDelegateSubscribers {
 public:
  bool didFinishLaunching(const std::optional<nm::Object>&) override { return true; }
  bool openURL(const std::string&, const nm::Object&) override { return false; }
  bool continueActivity(const UserActivity&, const RestorationHandler&) override { return false; }
};

}  // namespace arbelune::host
