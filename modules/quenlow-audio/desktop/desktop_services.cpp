// Desktop services: the share sheet, opening files, the window's colour,
// title and size, the keychain store and the diagnostic log. None of them
// touches audio state; the window work runs on the main queue, on the
// windows the host hands in.

#include <cmath>
#include <filesystem>
#include <string>

#include "modules/framework/utf8.h"
#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/desktop/desktop_host.h"
#include "modules/quenlow-audio/desktop/desktop_services.h"
#include "modules/quenlow-audio/desktop/double_text.h"
#include "modules/quenlow-audio/desktop/zv_debug_log.h"
#include "platform/secure_store.h"

namespace {

// The keychain service of the secure store's items.
constexpr const char* kSecureService = "com.harbenlode.arbelune.secure";

// The near-black the host gives its window.
constexpr WindowColour kWindowColour{0.039, 0.039, 0.047, 1.0};

std::string frameText(const WindowFrame& f) {
  return "(" + zvDoubleText(f.x) + ", " + zvDoubleText(f.y) + ", " + zvDoubleText(f.width) + ", " +
         zvDoubleText(f.height) + ")";
}

// The key window, else the first; null without windows.
DesktopWindow* chosenWindow(const std::vector<DesktopWindow*>& windows) {
  for (DesktopWindow* w : windows) {
    if (w->isKey()) return w;
  }
  return windows.empty() ? nullptr : windows.front();
}

}  // namespace

DesktopServices::DesktopServices(ModuleCore& core, std::shared_ptr<DesktopHost> desktop,
                                 std::shared_ptr<platform::SecureStore> secureStore)
    : core_(core),
      desktop_(std::move(desktop)),
      secureStore_(secureStore ? std::move(secureStore) : platform::makeSecretServiceStore(kSecureService)) {}

void DesktopServices::defineShareFunctions(nm::ModuleDefinition& d) {
  d.asyncFunction("shareFile", [this](std::string path, nm::Promise promise) {
    shareFileInternal(std::move(path), std::move(promise));
  });
}

void DesktopServices::defineWindowColourFunctions(nm::ModuleDefinition& d) {
  d.function("configureMacWindow", [this] { configureMacWindowInternal(); });
}

void DesktopServices::defineLogAndKeychainFunctions(nm::ModuleDefinition& d) {
  d.function("debugLog", [this](std::string text) { zvDebugLog("js: " + text, core_.debugLog()); });
  d.function("secureGet", [this](std::string key) -> std::optional<std::string> {
    std::optional<std::string> bytes = secureStore_->copyMatching(key);
    if (bytes && !nm::utf8::isValid(*bytes)) return std::nullopt;
    return bytes;
  });
  d.function("secureSet", [this](std::string key, std::string value) {
    if (secureStore_->update(key, value) == platform::errSecItemNotFound) secureStore_->add(key, value);
  });
  d.function("secureDelete", [this](std::string key) -> int32_t { return secureStore_->remove(key); });
}

void DesktopServices::defineWindowFunctions(nm::ModuleDefinition& d) {
  d.function("openFileExternally", [this](std::string path) { openFileExternallyInternal(std::move(path)); });
  d.function("setWindowTitle", [this](std::string title) { setWindowTitleInternal(std::move(title)); });
  d.function("setWindowSize", [this](double width, double height) { setWindowSizeInternal(width, height); });
}

// Resolves false at once without a host to present from, or while our
// share sheet is still open; otherwise with what the sheet reports.
void DesktopServices::shareFileInternal(std::string path, nm::Promise promise) {
  core_.postOnMain([this, path = std::move(path), promise = std::move(promise)] {
    DesktopHost* desktop = desktop_.get();
    if (!core_.hostContext() || !desktop || desktop->windows().empty() || desktop->isPresentingShare()) {
      promise.resolve(false);
      return;
    }
    desktop->presentShare(path, [promise](bool completed) { promise.resolve(completed); });
  });
}

void DesktopServices::configureMacWindowInternal() {
  core_.postOnMain([this] {
    if (!desktop_) return;
    for (DesktopWindow* window : desktop_->windows()) window->setBackground(kWindowColour);
  });
}

// A relative path is taken from the current folder, as a file URL made of it would be.
void DesktopServices::openFileExternallyInternal(std::string path) {
  core_.postOnMain([this, path = std::move(path)] {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (desktop_ && !error) desktop_->openExternally(absolute.string());
  });
}

void DesktopServices::setWindowTitleInternal(std::string title) {
  core_.postOnMain([this, title = std::move(title)] {
    if (!desktop_) return;
    const auto windows = desktop_->windows();
    if (!windows.empty()) windows.front()->setTitle(title);
  });
}

// Keeps the window's top edge where it is. A width or height that is not a
// finite number is logged and changes nothing.
void DesktopServices::setWindowSizeInternal(double width, double height) {
  core_.postOnMain([this, width, height] {
    const auto log = [&](const std::string& line) { zvDebugLog(line, core_.debugLog()); };
    log("setWindowSize request " + zvDoubleText(width) + "x" + zvDoubleText(height));
    if (!std::isfinite(width) || !std::isfinite(height)) return;
    DesktopWindow* window = desktop_ ? chosenWindow(desktop_->windows()) : nullptr;
    if (!window) return log("setWindowSize: AppKit bridge unavailable");
    const std::optional<WindowFrame> old = window->frame();
    if (!old) return log("setWindowSize: no frame on NSWindow");
    if (!window->canSetFrame()) return log("setWindowSize: setFrame:display:animate: missing");
    const WindowFrame next{old->x, old->y + old->height - height, width, height};
    window->setFrame(next);
    log("setWindowSize: " + frameText(*old) + " -> " + frameText(next));
  });
}
