#pragma once
// The JavaScript host: JavaScriptCore on a dedicated thread that owns its own
// GLib main context. Everything JavaScript touches (the context, values,
// listeners, timers) lives only there; other threads reach it by posting.
//
// What a bundle sees:
//   NativeModules.<name>           frozen; its functions plus addListener(event, fn) -> {remove()}
//   NativeViews                    frozen; create(viewName, props, frame) -> tag, update(tag, props),
//                                  setFrame(tag, frame), command(tag, name, args), remove(tag),
//                                  addListener(tag, event, fn) -> {remove()} (view_manager.h)
//   AppRegistry.registerApp(name, main)
//                                  the host calls the app "main" with the launch
//                                  options once the bundle has been evaluated
//   console.log/info (stdout), console.warn/error (stderr)
//   setTimeout, setInterval, clearTimeout, clearInterval, queueMicrotask
//   exit(code)                     only when RuntimeOptions::onExit is set
//
// Sync module functions run on the JavaScript thread and return directly; a
// refused argument is a TypeError. A function passed as an argument reaches
// the module as a nm::Callback: when native code calls it, from any thread,
// it runs on the JavaScript thread, once. Async functions return promises: the
// arguments are converted on the JavaScript thread (a refusal rejects with
// .code "E_ARGUMENT"), the body runs on platform::globalQueue() (bodies of
// different calls may run at once: modules guard their own state), and the
// settlement comes back to the JavaScript thread in the order it was made.

#include <functional>
#include <memory>
#include <string>

#include "modules/framework/nm.h"

namespace arbelune::host {
class ViewSurface;
}

namespace nm::jsc {

enum class ConsoleLevel { Log, Info, Warn, Error };

struct RuntimeOptions {
  // One formatted line per call, on the JavaScript thread. Default: stdout for
  // log/info, stderr for warn/error. Uncaught errors arrive as Error lines.
  std::function<void(ConsoleLevel, const std::string& line)> console;
  // On the JavaScript thread, at most once: the code passed to exit(), or 1
  // when evaluating the bundle or starting "main" throws. Without it there is
  // no exit() global and failures are only reported.
  std::function<void(int code)> onExit;
  // The window HostContext::currentWindow() answers (main thread only).
  void* window = nullptr;
  // Where NativeViews puts the views it makes (main thread only); without
  // one they are made without a parent and never shown.
  std::shared_ptr<arbelune::host::ViewSurface> views;
};

class Runtime {
 public:
  // The first runtime of a process is created on a thread that lives as long
  // as the process (normally the main thread): the engine adopts it as its own.
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // stop() if still running
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Before start(). Creates the module with this runtime's context and asks for its definition once.
  void addModule(const ModuleFactory& factory);
  // Before start(). A view of the component system: NativeViews finds it by
  // name before any module's view, and a module view of the same name (its
  // legacy way in) is no longer reachable from JavaScript.
  void addComponent(ViewDef component);
  // Posts, in this order on the JavaScript thread: the creation actions, the
  // bundle (`source`, named `sourceUrl` in stack traces), then the app "main"
  // with `launchOptions`.
  void start(std::string source, std::string sourceUrl, Object launchOptions = {});
  // Destroys the native views on the main queue (running, or this thread),
  // runs the destruction actions, releases the context and joins the
  // JavaScript thread; later events and settlements are dropped. Idempotent.
  // Never call it on the JavaScript thread.
  void stop();

  std::shared_ptr<HostContext> context() const;

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace nm::jsc
