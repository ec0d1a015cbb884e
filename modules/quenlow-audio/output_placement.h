#pragma once
// Where a file job ("trimRecording", "extractAudio", the backing renders)
// writes its output. When the output is the input itself (the same device
// and inode), the job writes to a temporary file beside it, which takes the
// input's place only once it is complete: no failure can destroy the file
// being read. Otherwise the job writes straight to the output.

#include <string>

class OutputPlacement {
 public:
  OutputPlacement(const std::string& input, const std::string& output);
  // Removes a temporary file that was never committed.
  ~OutputPlacement();
  OutputPlacement(const OutputPlacement&) = delete;
  OutputPlacement& operator=(const OutputPlacement&) = delete;

  bool inPlace() const { return inPlace_; }
  // The output itself, or the temporary file beside it (same folder and extension).
  const std::string& writePath() const { return writePath_; }
  // After a complete write: moves the temporary file over the output. False
  // when that fails (the input then stays as it was); always true when not in place.
  bool commit();

 private:
  std::string output_;
  bool inPlace_ = false;
  std::string writePath_;
  bool committed_ = false;
};
