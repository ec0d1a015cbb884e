#pragma once
// Cuts a time range of an audio file into a new 16-bit PCM file at the
// source's rate and channel count, in the container the output's extension
// names.

#include <optional>
#include <string>

struct TrimmedFile {
  std::string uri;  // the output as a "file://" URL
  double durationSec = 0;
};

// The range runs from `startSec` (at least the file's start) to
// max(startSec, endSec) (at most its end). None when a time is not finite,
// the range is empty, or the input cannot be read or the output written.
std::optional<TrimmedFile> trimAudioFile(const std::string& input, const std::string& output, double startSec,
                                         double endSec);
