#include "modules/quenlow-audio/output_placement.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

namespace {

// A name in the output's folder, so the final rename stays on one file system.
std::string temporaryBeside(const std::string& output) {
  static std::atomic<uint64_t> counter{0};
  const std::filesystem::path p(output);
  return (p.parent_path() / ("." + p.stem().string() + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++) + ".tmp" + p.extension().string()))
      .string();
}

}  // namespace

OutputPlacement::OutputPlacement(const std::string& input, const std::string& output) : output_(output) {
  std::error_code ec;
  inPlace_ = std::filesystem::equivalent(input, output, ec);
  writePath_ = inPlace_ ? temporaryBeside(output) : output;
}

OutputPlacement::~OutputPlacement() {
  if (!inPlace_ || committed_) return;
  std::error_code ec;
  std::filesystem::remove(writePath_, ec);
}

bool OutputPlacement::commit() {
  if (!inPlace_) return true;
  committed_ = std::rename(writePath_.c_str(), output_.c_str()) == 0;
  return committed_;
}
