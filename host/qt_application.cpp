/*
 * Parses the command line, prepares the process environment before Qt starts, then runs the Qt
 * loop around an AppDelegate built from Qt services. Order matters: the platform choice, the
 * runtime folder and the notice filter come before the QApplication, and the main queue is
 * installed before the delegate is made. The menu bar is built only after a successful
 * didFinishLaunching, because it dereferences the window pointer that makeWindow sets. A single
 * local QtWindow pointer is shared by reference between the window factory, the desktop host's
 * window list and the single-instance activation callback.
 */
#include "host/qt_application.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "host/app_delegate.h"
#include "host/qt_desktop_host.h"
#include "host/js_host_factory.h"
#include "host/linking.h"
#include "host/module_registry.h"
#include "host/qt_environment.h"
#include "host/qt_main_queue.h"
#include "host/qt_menu_bar.h"
#include "host/qt_window.h"
#include "host/single_instance.h"
#include "modules/quenlow-audio/qt/qt_video_player.h"
#include "modules/quenlow-audio/views/qt/qt_views.h"
#include "platform/system_notifications.h"

namespace arbelune::host {
namespace {

struct Arguments {
  HostBridge bridge;
  std::optional<std::string> url;
};

// Accepts at most one "--bundle PATH" and one URL that does not start with '-'. Any other argument
// makes the whole command line invalid: a second URL, a repeated --bundle, or --bundle as the last
// argument. For example, "--bundle a x y" fails at "y".
std::optional<Arguments> parse(int argc, char** argv) {
  Arguments parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bundle" && i + 1 < argc && !parsed.bridge.bundleLocation) {
      parsed.bridge.bundleLocation = argv[++i];
    } else if (!parsed.url && !arg.empty() && arg[0] != '-') {
      parsed.url = arg;
    } else {
      return std::nullopt;
    }
  }
  return parsed;
}

void chooseHeadlessPlatform() {
  const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  // The last argument 0 keeps any existing value, so offscreen is chosen only when no display
  // variable and no explicit platform are set.
  if (!display && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

// Quits from any thread; before exec() starts, the loop quits as soon as it runs.
void quitWith(int code) {
  // The queued call runs on qApp's thread from its event loop, so the calling thread is never
  // blocked by the exit.
  QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

// Gives nullopt rather than an empty object when there is no URL and the run is not headless; a
// headless run with a URL gives {"url": ..., "headless": true}.
std::optional<nm::Object> launchOptions(bool headless, const std::optional<std::string>& url) {
  nm::Object options;
  if (url) options.emplace_back("url", *url);
  if (headless) options.emplace_back("headless", true);
  if (options.empty()) return std::nullopt;
  return options;
}

// The makeWindow lambda captures `window` by reference, so the caller's pointer must outlive the
// services; runLoop's local pointer does.
AppServices qtServices(const Arguments& args, std::shared_ptr<JsLinking> linking, VideoPlayerFactory videoPlayers,
                       std::shared_ptr<DesktopHost> desktop, QtWindow*& window) {
  AppServices services;
  services.makeDelegate = [] {
    return std::make_unique<ReactNativeDelegate>(QCoreApplication::applicationDirPath().toStdString());
  };
  services.makeDependencyProvider = [linking, videoPlayers = std::move(videoPlayers), desktop = std::move(desktop)] {
    auto provider = std::make_shared<DependencyProvider>();
    provider->modules.push_back(linking->moduleFactory());  // platform packages come first
    // A new set of Qt view factories is made each time a provider is made.
    for (auto& module : registeredModules(videoPlayers, makeQtViewFactories(), desktop)) {
      provider->modules.push_back(std::move(module));
    }
    provider->components = registeredComponents();
    return provider;
  };
  services.makeFactory = [bridge = args.bridge](JsHostFactoryDelegate& delegate) {
    return std::make_unique<RuntimeHostFactory>(delegate, bridge, quitWith);
  };
  services.makeWindow = [&window] {
    auto made = std::make_unique<QtWindow>();
    // The raw pointer is kept for the desktop host and the activation callback, while ownership
    // goes to whoever called makeWindow.
    window = made.get();
    return made;
  };
  services.postSignal = [](std::string_view name) { platform::SystemNotifications::shared().post(name); };
  services.subscribers = std::make_shared<NoSubscribers>();
  services.linking = std::move(linking);
  return services;
}

// Only window-level system commands act here; every other action has already gone to
// delegate.perform, which buildMenuBar calls first.
void runSystemCommand(QtWindow& window, CommandAction action) {
  QMainWindow& w = window.widget();
  switch (action) {
    case CommandAction::Quit: return QCoreApplication::quit();
    case CommandAction::CloseWindow: w.close(); return;
    case CommandAction::Minimize: w.showMinimized(); return;
    case CommandAction::ToggleFullScreen: w.isFullScreen() ? w.showNormal() : w.showFullScreen(); return;
    default: return;
  }
}

// The bar starts as the system menus, the delegate edits it through a Main builder, and only the
// finished tree is rendered.
void buildMenuBar(AppDelegate& delegate, QtWindow& window) {
  Menu bar = systemMenuBar();
  MenuBuilder builder(MenuSystem::Main, bar);
  delegate.buildMenu(builder);
  renderMenuBar(bar, *window.widget().menuBar(), [&delegate, &window](const KeyCommand& fired) {
    delegate.perform(fired);
    runSystemCommand(window, fired.action);
  });
}

int runLoop(const Arguments& args, VideoPlayerFactory videoPlayers) {
  // The platform is offscreen either because chooseHeadlessPlatform set it or because the
  // environment asked for it.
  const bool headless = QGuiApplication::platformName() == "offscreen";
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  platform::installMainQueue(makeQtMainQueue());

  auto linking = std::make_shared<JsLinking>();
  QtWindow* window = nullptr;
  // Held here as well, so that it goes on this thread once the modules have gone.
  auto desktop = std::make_shared<QtDesktopHost>([&window] {
    return window ? std::vector<QWidget*>{&window->widget()} : std::vector<QWidget*>{};
  });
  auto delegate = std::make_shared<AppDelegate>(qtServices(args, linking, std::move(videoPlayers), desktop, window));
  auto instance = SingleInstance::claim(
      args.url, {[weak = std::weak_ptr<AppDelegate>(delegate)](const std::string& url) {
                   if (auto self = weak.lock()) self->openURL(url);
                 },
                 [&window] {
                   if (!window) return;
                   window->widget().raise();
                   window->widget().activateWindow();
                 }});
  // No instance here means the claim went to an already running instance.
  if (!instance) return 0;  // the running instance has the URL now

  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, [](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) platform::NotificationCenter::shared().post(kSceneDidActivate);
  });
  int status = 0;
  // When launching fails, status stays 0 and the event loop never runs.
  if (delegate->didFinishLaunching(launchOptions(headless, args.url))) {
    buildMenuBar(*delegate, *window);
    if (args.url) delegate->openURL(*args.url);
    status = QApplication::exec();
  }
  instance.reset();  // no forwarded request arrives from here on
  delegate.reset();  // the bundle and its modules go while the main queue still runs on this thread
  desktop.reset();
  zvVideoPlayer().reset();  // its media player must go before the application object
  // The main queue is removed last, after everything that may still post to it has gone.
  platform::installMainQueue(nullptr);
  return status;
}

}  // namespace

int runApplication(int argc, char** argv) {
  chooseHeadlessPlatform();
  preparePrivateRuntimeDir();
  filterToolkitNotices();
  // Before the application object, which reads the platform settings it makes.
  VideoPlayerFactory videoPlayers = makeQtVideoPlayerFactory();
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  // Parsing comes after the QApplication, so Qt's own options are already gone from argv.
  const std::optional<Arguments> args = parse(argc, argv);
  if (!args) {
    std::fprintf(stderr, "usage: arbelune [--bundle PATH] [URL]\n");
    return kNoBundleStatus;
  }
  return runLoop(*args, std::move(videoPlayers));
}

}  // namespace arbelune::host
