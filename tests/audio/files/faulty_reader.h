#pragma once
// A reader that fails from its n-th read (counted from 0) on, as a file on a
// failing disk would; until then it passes everything through.

#include <memory>
#include <utility>

#include "audio/files/audio_file_reader.h"

namespace audio::testing {

class FaultyReader final : public AudioFileReader {
 public:
  FaultyReader(std::shared_ptr<AudioFileReader> inner, int failAtRead) : inner_(std::move(inner)), left_(failAtRead) {}
  AudioFormat processingFormat() const override { return inner_->processingFormat(); }
  const FileFormatInfo& fileFormatInfo() const override { return inner_->fileFormatInfo(); }
  int64_t length() const override { return inner_->length(); }
  int64_t framePosition() const override { return inner_->framePosition(); }
  bool seek(int64_t frame) override { return inner_->seek(frame); }
  int64_t read(PCMBuffer& into, uint32_t frames) override {
    if (--left_ < 0) {
      into.setFrameLength(0);
      return -1;
    }
    return inner_->read(into, frames);
  }

 private:
  std::shared_ptr<AudioFileReader> inner_;
  int left_;
};

}  // namespace audio::testing
