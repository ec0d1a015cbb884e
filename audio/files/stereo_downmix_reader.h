#pragma once
// A reader of a file with more than two channels that hands out stereo:
// every channel folds into left and right with the standard downmix
// coefficients (centre and surrounds at −3 dB, the LFE left out), taken from
// libswresample for the channel count's usual layout. Without such a layout
// the first two channels are kept.

#include <memory>
#include <vector>

#include "audio/files/audio_file_reader.h"

namespace audio {

class StereoDownmixReader final : public AudioFileReader {
 public:
  AudioFormat processingFormat() const override { return format_; }
  const FileFormatInfo& fileFormatInfo() const override { return inner_->fileFormatInfo(); }
  int64_t length() const override { return inner_->length(); }
  int64_t framePosition() const override { return inner_->framePosition(); }
  bool seek(int64_t frame) override { return inner_->seek(frame); }
  int64_t read(PCMBuffer& into, uint32_t frames) override;

 private:
  friend std::shared_ptr<AudioFileReader> atMostStereo(std::shared_ptr<AudioFileReader> reader);
  // `inner` with more than two channels; nullptr when its scratch buffer
  // cannot be made.
  static std::shared_ptr<StereoDownmixReader> wrap(std::shared_ptr<AudioFileReader> inner);
  StereoDownmixReader(std::shared_ptr<AudioFileReader> inner, std::vector<double> matrix,
                      std::shared_ptr<PCMBuffer> scratch);

  std::shared_ptr<AudioFileReader> inner_;
  AudioFormat format_;
  std::vector<double> matrix_;  // [o × channels + i]: the weight of input channel i in output o
  std::shared_ptr<PCMBuffer> scratch_;  // the file's own channels
};

// `reader` itself when it has one or two channels, else its stereo downmix;
// nullptr when there is no reader or the downmix cannot be set up.
std::shared_ptr<AudioFileReader> atMostStereo(std::shared_ptr<AudioFileReader> reader);

}  // namespace audio
