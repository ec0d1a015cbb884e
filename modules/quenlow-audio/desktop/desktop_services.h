#pragma once
// Desktop services: the share sheet, opening files, the window's colour,
// title and size, the keychain store and the diagnostic log. None of them
// touches audio state; the window work runs on the main queue, on the
// windows the host hands in.

#include <memory>
#include <string>

#include "modules/framework/nm.h"

namespace platform {
class SecureStore;
}

class ModuleCore;
class DesktopHost;

class DesktopServices {
 public:
  // Without a host there is no window to act on; without a store, the Secret Service.
  DesktopServices(ModuleCore& core, std::shared_ptr<DesktopHost> desktop,
                  std::shared_ptr<platform::SecureStore> secureStore);

  // The four groups of rows, each where the function table has it.
  void defineShareFunctions(nm::ModuleDefinition& d);
  void defineWindowColourFunctions(nm::ModuleDefinition& d);
  void defineLogAndKeychainFunctions(nm::ModuleDefinition& d);
  void defineWindowFunctions(nm::ModuleDefinition& d);

  // Each posts its work to the main queue.
  void shareFileInternal(std::string path, nm::Promise promise);
  void configureMacWindowInternal();
  void openFileExternallyInternal(std::string path);
  void setWindowTitleInternal(std::string title);
  void setWindowSizeInternal(double width, double height);

 private:
  ModuleCore& core_;
  std::shared_ptr<DesktopHost> desktop_;  // main queue only
  std::shared_ptr<platform::SecureStore> secureStore_;
};
