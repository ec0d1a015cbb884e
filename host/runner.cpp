/*
 * Parses the runner's command line, reads the bundle, and starts a JavaScript runtime with the
 * given modules, components and view surface. It then waits for the exit code through a promise
 * that the runtime's onExit fulfils. The wait is unbounded unless --timeout was given, and an
 * expired wait yields the timeout status. After start, every path stops the runtime before
 * returning.
 */
#include "host/runner.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "host/bundle_source.h"
#include "host/jsc_runtime.h"

namespace arbelune::host {
namespace {

struct Arguments {
  std::string bundle;
  std::optional<double> timeoutSeconds;
  nm::Object launchOptions;
};

// "--option key=value": a string launch option for the bundle's "main" app.
bool addLaunchOption(const std::string& pair, nm::Object& options) {
  const size_t equals = pair.find('=');
  // An '=' at position 0 means an empty key, and no '=' means no value; both are refused, while
  // "k=" gives key k with an empty value.
  if (equals == 0 || equals == std::string::npos) return false;
  const std::string key = pair.substr(0, equals);
  if (key == "bundlePath") return false;  // the runner's own
  if (nm::find(options, key)) return false;  // given twice
  options.emplace_back(key, pair.substr(equals + 1));
  return true;
}

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--timeout" && i + 1 < argc) {
      char* end = nullptr;
      const double seconds = std::strtod(argv[++i], &end);
      // The negated comparison also rejects NaN; "1.5" passes, "1.5s" fails on the trailing
      // character, and "-1" fails the sign check.
      if (*end != '\0' || !(seconds >= 0) || !std::isfinite(seconds)) return std::nullopt;
      parsed.timeoutSeconds = seconds;
    } else if (arg == "--option" && i + 1 < argc) {
      if (!addLaunchOption(argv[++i], parsed.launchOptions)) return std::nullopt;
    } else if (parsed.bundle.empty() && !arg.empty() && arg[0] != '-') {
      parsed.bundle = arg;
    } else {
      return std::nullopt;
    }
  }
  if (parsed.bundle.empty()) return std::nullopt;
  return parsed;
}

}  // namespace

int runBundle(int argc, char** argv, const std::vector<nm::ModuleFactory>& modules,
              std::shared_ptr<ViewSurface> views, const std::vector<nm::ViewDef>& components) {
  const std::optional<Arguments> args = parse(argc, argv);
  if (!args) {
    std::fprintf(stderr, "usage: arbelune-run BUNDLE [--timeout SECONDS] [--option KEY=VALUE]...\n");
    return kUsageStatus;
  }
  std::string error;
  const std::optional<std::string> source = readLocalBundle(args->bundle, error);
  if (!source) {
    std::fprintf(stderr, "arbelune-run: %s: %s\n", args->bundle.c_str(), error.c_str());
    return kUsageStatus;
  }

  std::promise<int> exited;
  nm::jsc::RuntimeOptions options;
  // Captured by reference: exited is declared before runtime, so it outlives the runtime and any
  // call it makes.
  options.onExit = [&exited](int code) { exited.set_value(code); };  // the runtime calls it at most once
  options.views = std::move(views);
  nm::jsc::Runtime runtime(std::move(options));
  for (const nm::ModuleFactory& factory : modules) runtime.addModule(factory);
  for (const nm::ViewDef& component : components) runtime.addComponent(component);

  const std::string path = std::filesystem::absolute(args->bundle).string();
  std::future<int> status = exited.get_future();
  nm::Object launchOptions = args->launchOptions;
  // Added last, with the absolute path; addLaunchOption refuses this key, so it never appears
  // twice.
  launchOptions.emplace_back("bundlePath", path);
  runtime.start(*source, path, std::move(launchOptions));

  int code;
  if (!args->timeoutSeconds) {
    code = status.get();
  } else if (status.wait_for(std::chrono::duration<double>(*args->timeoutSeconds)) == std::future_status::ready) {
    code = status.get();
  } else {
    std::fprintf(stderr, "arbelune-run: %s did not call exit() within %g s\n", path.c_str(), *args->timeoutSeconds);
    code = kTimeoutStatus;
  }
  runtime.stop();
  return code;
}

}  // namespace arbelune::host
