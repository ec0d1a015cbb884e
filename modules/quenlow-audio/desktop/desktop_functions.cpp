// Desktop services: the share sheet, opening files, the window's colour,
// title and size, the keychain store and the diagnostic log. None of them
// touches audio state; the window work runs on the main queue, on the
// windows the host hands in.

#include <cmath>
#include <filesystem>
#include <string>

#include "modules/framework/utf8.h"
#include "modules/quenlow-audio/desktop/desktop_host.h"
#include "modules/quenlow-audio/desktop/double_text.h"
#include "modules/quenlow-audio/desktop/zv_debug_log.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "platform/secure_store.h"

namespace {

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

void QuenlowAudioModule::defineShareFunctions(nm::ModuleDefinition& d) {
  d.asyncFunction("shareFile", [this](std::string path, nm::Promise promise) {
    shareFileInternal(std::move(path), std::move(promise));
  });
}

void QuenlowAudioModule::defineWindowColourFunctions(nm::ModuleDefinition& d) {
  d.function("configureMacWindow", [this] { configureMacWindowInternal(); });
}

void QuenlowAudioModule::defineLogAndKeychainFunctions(nm::ModuleDefinition& d) {
  d.function("debugLog", [this](std::string text) { zvDebugLog("js: " + text, debugLog_); });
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

void QuenlowAudioModule::defineWindowFunctions(nm::ModuleDefinition& d) {
  d.function("openFileExternally", [this](std::string path) { openFileExternallyInternal(std::move(path)); });
  d.function("setWindowTitle", [this](std::string title) { setWindowTitleInternal(std::move(title)); });
  d.function("setWindowSize", [this](double width, double height) { setWindowSizeInternal(width, height); });
}

// Resolves false at once without a host to present from, or while our
// share sheet is still open; otherwise with what the sheet reports.
void QuenlowAudioModule::shareFileInternal(std::string path, nm::Promise promise) {
  mainQueue().post([self = shared_from_this(), path = std::move(path), promise = std::move(promise)] {
    DesktopHost* desktop = self->desktop_.get();
    if (!self->context() || !desktop || desktop->windows().empty() || desktop->isPresentingShare()) {
      promise.resolve(false);
      return;
    }
    desktop->presentShare(path, [promise](bool completed) { promise.resolve(completed); });
  });
}

void QuenlowAudioModule::configureMacWindowInternal() {
  mainQueue().post([self = shared_from_this()] {
    if (!self->desktop_) return;
    for (DesktopWindow* window : self->desktop_->windows()) window->setBackground(kWindowColour);
  });
}

// A relative path is taken from the current folder, as a file URL made of it would be.
void QuenlowAudioModule::openFileExternallyInternal(std::string path) {
  mainQueue().post([self = shared_from_this(), path = std::move(path)] {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (self->desktop_ && !error) self->desktop_->openExternally(absolute.string());
  });
}

void QuenlowAudioModule::setWindowTitleInternal(std::string title) {
  mainQueue().post([self = shared_from_this(), title = std::move(title)] {
    if (!self->desktop_) return;
    const auto windows = self->desktop_->windows();
    if (!windows.empty()) windows.front()->setTitle(title);
  });
}

// Keeps the window's top edge where it is. A width or height that is not a
// finite number is logged and changes nothing.
void QuenlowAudioModule::setWindowSizeInternal(double width, double height) {
  mainQueue().post([self = shared_from_this(), width, height] {
    const auto log = [&](const std::string& line) { zvDebugLog(line, self->debugLog_); };
    log("setWindowSize request " + zvDoubleText(width) + "x" + zvDoubleText(height));
    if (!std::isfinite(width) || !std::isfinite(height)) return;
    DesktopWindow* window = self->desktop_ ? chosenWindow(self->desktop_->windows()) : nullptr;
    if (!window) return log("setWindowSize: AppKit bridge unavailable");
    const std::optional<WindowFrame> old = window->frame();
    if (!old) return log("setWindowSize: no frame on NSWindow");
    if (!window->canSetFrame()) return log("setWindowSize: setFrame:display:animate: missing");
    const WindowFrame next{old->x, old->y + old->height - height, width, height};
    window->setFrame(next);
    log("setWindowSize: " + frameText(*old) + " -> " + frameText(next));
  });
}
