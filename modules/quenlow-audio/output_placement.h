#pragma once
// Where a file job ("trimRecording", "extractAudio", the backing renders)
// writes its output: always to a temporary file of its own beside the
// output, which takes the output's place by a rename once it is complete.
// So a half-written file never stands at the output, a symbolic link at the
// output is replaced rather than written through, and a job onto its own
// input (the same device and inode) cannot destroy the file being read.
// A folder, FIFO, socket or device at the output is refused and left alone.

#include <string>

class OutputPlacement {
 public:
  OutputPlacement(const std::string& input, const std::string& output);
  // Removes a temporary file that was never committed.
  ~OutputPlacement();
  OutputPlacement(const OutputPlacement&) = delete;
  OutputPlacement& operator=(const OutputPlacement&) = delete;

  // False when the output path is refused or no temporary file could be
  // made beside it: the job then fails with nothing changed.
  bool usable() const { return !writePath_.empty(); }
  bool inPlace() const { return inPlace_; }
  const std::string& output() const { return output_; }
  // The temporary file (same folder and extension as the output).
  const std::string& writePath() const { return writePath_; }
  // The job's removal of an old output before it writes: a regular file or
  // a link itself goes, unless it is the input, which stays until commit()
  // replaces it.
  void clearOutput() const;
  // After a complete write: moves the temporary file over the output.
  // False when that fails (the output, or the input, then stays as it was).
  bool commit();

 private:
  std::string output_;
  bool inPlace_ = false;
  std::string writePath_;
  bool committed_ = false;
};
