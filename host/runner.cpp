#include "host/runner.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include "host/jsc_runtime.h"

namespace arbelune::host {
namespace {

struct Arguments {
  std::string bundle;
  std::optional<double> timeoutSeconds;
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--timeout" && i + 1 < argc) {
      char* end = nullptr;
      const double seconds = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(seconds >= 0) || !std::isfinite(seconds)) return std::nullopt;
      parsed.timeoutSeconds = seconds;
    } else if (parsed.bundle.empty() && !arg.empty() && arg[0] != '-') {
      parsed.bundle = arg;
    } else {
      return std::nullopt;
    }
  }
  if (parsed.bundle.empty()) return std::nullopt;
  return parsed;
}

// Local files only: a bundle is run as trusted code, so it never comes from a network location.
std::optional<std::string> readBundle(const std::string& location, std::string& error) {
  if (location.find("://") != std::string::npos) {
    error = "only local files can be run";
    return std::nullopt;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(location, ec)) {
    error = ec ? ec.message() : "not a regular file";
    return std::nullopt;
  }
  std::ifstream in(location, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in.good() && !in.eof()) {
    error = "cannot be read";
    return std::nullopt;
  }
  return content.str();
}

}  // namespace

int runBundle(int argc, char** argv, const std::vector<nm::ModuleFactory>& modules) {
  const std::optional<Arguments> args = parse(argc, argv);
  if (!args) {
    std::fprintf(stderr, "usage: arbelune-run BUNDLE [--timeout SECONDS]\n");
    return kUsageStatus;
  }
  std::string error;
  const std::optional<std::string> source = readBundle(args->bundle, error);
  if (!source) {
    std::fprintf(stderr, "arbelune-run: %s: %s\n", args->bundle.c_str(), error.c_str());
    return kUsageStatus;
  }

  std::promise<int> exited;
  nm::jsc::RuntimeOptions options;
  options.onExit = [&exited](int code) { exited.set_value(code); };  // the runtime calls it at most once
  nm::jsc::Runtime runtime(std::move(options));
  for (const nm::ModuleFactory& factory : modules) runtime.addModule(factory);

  const std::string path = std::filesystem::absolute(args->bundle).string();
  std::future<int> status = exited.get_future();
  runtime.start(*source, path, nm::Object{{"bundlePath", path}});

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
