#pragma once
// The JavaScript host factory: starts the bundle's registered application in
// a window. Ours runs the bundle on JavaScriptCore (nm::jsc::Runtime) with
// the modules of the delegate's dependency provider.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/react_native_delegate.h"
#include "host/window_model.h"
#include "modules/framework/value.h"

namespace nm::jsc {
class Runtime;
}

namespace arbelune::host {

class JsHostFactory {
 public:
  virtual ~JsHostFactory() = default;
  virtual void startApplication(const std::string& name, Window& window,
                                const std::optional<nm::Object>& launchOptions) = 0;
};

// Status when the bundle cannot be found or read.
inline constexpr int kNoBundleStatus = 2;

class RuntimeHostFactory final : public JsHostFactory {
 public:
  // `exit` receives the code the bundle passes to exit(), 1 for a bundle
  // that throws while starting, or kNoBundleStatus; it may be called on any
  // thread, at most once.
  RuntimeHostFactory(JsHostFactoryDelegate& delegate, HostBridge bridge, std::function<void(int code)> exit);
  ~RuntimeHostFactory() override;  // runs the modules' destruction actions

  // The runtime always starts the application "main"; no launch options
  // reach it as an empty object.
  void startApplication(const std::string& name, Window& window,
                        const std::optional<nm::Object>& launchOptions) override;

 private:
  JsHostFactoryDelegate& delegate_;
  const HostBridge bridge_;
  const std::function<void(int)> exit_;
  std::unique_ptr<nm::jsc::Runtime> runtime_;
};

}  // namespace arbelune::host
