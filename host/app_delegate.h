#pragma once
// The application delegate: launches the JavaScript host in the styled
// window, adds the host's menus, turns menu commands into system-wide
// notifications and passes opened URLs and continued activities on.
// Toolkit-free: the Qt host hands it its window, factory and poster.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/app_delegate_base.h"
#include "host/js_host_factory.h"
#include "host/menu_model.h"
#include "host/react_native_delegate.h"
#include "host/window_model.h"
#include "platform/notification_center.h"

namespace arbelune::host {

// Posted on the main thread, through the in-process notification centre,
// whenever the application window becomes active.
inline constexpr char kSceneDidActivate[] = "SceneDidActivate";

struct AppServices {
  std::function<std::unique_ptr<JsHostFactoryDelegate>()> makeDelegate;
  std::function<std::shared_ptr<DependencyProvider>()> makeDependencyProvider;
  std::function<std::unique_ptr<JsHostFactory>(JsHostFactoryDelegate&)> makeFactory;
  // A window the size of the primary screen.
  std::function<std::unique_ptr<Window>()> makeWindow;
  // Posts one system-wide notification.
  std::function<void(std::string_view name)> postSignal;
  std::shared_ptr<AppDelegateSubscribers> subscribers;
  std::shared_ptr<LinkingLayer> linking;
  platform::NotificationCenter* notificationCenter = &platform::NotificationCenter::shared();
};

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  explicit AppDelegate(AppServices services) : services_(std::move(services)) {}

  // Main thread, once. Answers what the subscribers answer.
  bool didFinishLaunching(const std::optional<nm::Object>& launchOptions);
  bool openURL(const std::string& url, const nm::Object& options = {});
  bool continueActivity(const UserActivity& activity, const RestorationHandler& restoration);

  // After the system has built `builder`'s menus.
  void buildMenu(MenuBuilder& builder);
  // The host's command actions; the system's own commands are the toolkit's.
  void perform(const KeyCommand& command);

  // With the process-wide once-only minimum size.
  static void applyMacWindow(Window* window);

  Window* window() const { return window_.get(); }

 private:
  void zvToggleMetronome();
  void zvFaster();
  void zvSlower();
  void zvUiCommand(const KeyCommand& command);
  void zvPostSignal(std::string_view name);

  AppServices services_;
  // Declared so that the factory (and with it the bundle) goes before the window.
  std::unique_ptr<Window> window_;
  std::unique_ptr<JsHostFactoryDelegate> reactNativeDelegate_;
  std::unique_ptr<JsHostFactory> reactNativeFactory_;

  static bool macSizeApplied;
};

}  // namespace arbelune::host
