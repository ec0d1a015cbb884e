/*
 * Launches the JavaScript host in a styled window and relays application events: URLs to the
 * subscribers, then the linking layer; continued activities to both; menu commands as posted
 * signals. Launch starts the application named "main" and observes scene activation to restyle the
 * window.
 */
#include "host/app_delegate.h"

#include "host/mac_window_style.h"
#include "host/menu_builder.h"
#include "modules/quenlow-audio/metronome_shared.h"
#include "platform/dispatch.h"

namespace arbelune::host {

bool AppDelegate::macSizeApplied = false;

bool AppDelegate::didFinishLaunching(const std::optional<nm::Object>& launchOptions) {
  // The factory keeps a reference to *delegate; moving the unique_ptr into the member below leaves
  // the object in place, so that reference still holds.
  auto delegate = services_.makeDelegate();
  auto factory = services_.makeFactory(*delegate);
  delegate->dependencyProvider = services_.makeDependencyProvider();
  reactNativeDelegate_ = std::move(delegate);
  reactNativeFactory_ = std::move(factory);
  window_ = services_.makeWindow();
  reactNativeFactory_->startApplication("main", *window_, launchOptions);
  applyMacWindow(window_.get());
  // The token is not kept: the observer lasts as long as the process, and
  // holding the delegate weakly it does nothing once the delegate is gone.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // Restyles through the main queue on each activation, passing null once the delegate is gone.
  services_.notificationCenter->addObserver(kSceneDidActivate, [weak](const platform::Notification&) {
    platform::mainQueue().sync([weak] {
      const auto self = weak.lock();
      applyMacWindow(self ? self->window() : nullptr);
    });
  });
  return services_.subscribers->didFinishLaunching(launchOptions);
}

bool AppDelegate::openURL(const std::string& url, const nm::Object& options) {
  // The linking layer sees the URL only when the subscribers decline it.
  if (services_.subscribers->openURL(url, options)) return true;
  return services_.linking->openURL(url, options);
}

bool AppDelegate::continueActivity(const UserActivity& activity, const RestorationHandler& restoration) {
  // Both calls run, so each party sees the activity; either one handling it is enough.
  const bool linked = services_.linking->continueActivity(activity, restoration);
  const bool subscribed = services_.subscribers->continueActivity(activity, restoration);
  return linked || subscribed;
}

void AppDelegate::buildMenu(MenuBuilder& builder) { addHostMenus(builder); }

void AppDelegate::perform(const KeyCommand& command) {
  switch (command.action) {
    case CommandAction::ToggleMetronome: return zvToggleMetronome();
    case CommandAction::Faster: return zvFaster();
    case CommandAction::Slower: return zvSlower();
    case CommandAction::UiCommand: return zvUiCommand(command);
    default: return;
  }
}

void AppDelegate::applyMacWindow(Window* window) { applyWindowStyle(window, macSizeApplied); }

void AppDelegate::zvToggleMetronome() { zvPostSignal(MetronomeSignal::toggle); }
void AppDelegate::zvFaster() { zvPostSignal(MetronomeSignal::plus1); }
void AppDelegate::zvSlower() { zvPostSignal(MetronomeSignal::minus1); }

// A command counts only when its property list is an object whose every value is text; then its
// "ui" text, say "x", is posted as kUiCommandPrefix followed by "x".
void AppDelegate::zvUiCommand(const KeyCommand& command) {
  const auto* plist = command.propertyList.getIf<nm::Object>();
  if (!plist) return;
  for (const auto& [key, value] : *plist) {
    if (!value.isString()) return;  // only a dictionary from text to text counts
  }
  if (const nm::Value* ui = nm::find(*plist, "ui")) {
    zvPostSignal(std::string(kUiCommandPrefix) + *ui->getIf<std::string>());
  }
}

void AppDelegate::zvPostSignal(std::string_view name) { services_.postSignal(name); }

}  // namespace arbelune::host
