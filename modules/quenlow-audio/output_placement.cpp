/*
 * Gives a file job a temporary file beside its output, which commit moves over the output.
 * Otherwise the destructor deletes it. The constructor also records whether the input and output
 * are the same file. clearOutput comes before writing, and commit comes after it.
 */
#include "modules/quenlow-audio/output_placement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/outside_path.h"

OutputPlacement::OutputPlacement(const std::string& input, const std::string& output) : output_(output) {
  if (!platform::outputPathUsable(output)) return;
  std::error_code ec;
  // An error sets ec and yields false, so a missing output counts as not in place.
  inPlace_ = std::filesystem::equivalent(input, output, ec);
  // Made here, exclusively, so the writers only ever open a file of ours.
  if (auto temporary = platform::createTemporaryBeside(output)) writePath_ = std::move(temporary->path);
}

OutputPlacement::~OutputPlacement() {
  if (!writePath_.empty() && !committed_) ::unlink(writePath_.c_str());
}

void OutputPlacement::clearOutput() const {
  struct stat st {};
  if (!usable() || inPlace_ || ::lstat(output_.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlink(output_.c_str());
}

bool OutputPlacement::commit() {
  if (!usable()) return false;
  committed_ = platform::renameOverOutput(writePath_, output_);
  return committed_;
}
