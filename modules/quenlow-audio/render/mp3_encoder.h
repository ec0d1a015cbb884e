#pragma once
// A small MP3 file writer over LAME: constant bit rate, quality 2, joint
// stereo for two channels, and LAME's information tag written over the first
// frame when the file is finished, so decoders know the exact length.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct lame_global_struct;

class ZVMp3Encoder {
 public:
  // nullptr when LAME refuses the settings or the file cannot be made. Any
  // file at `path` is emptied.
  static std::unique_ptr<ZVMp3Encoder> create(const std::string& path, int32_t sampleRate, int32_t channels,
                                              int32_t bitrateKbps);
  ~ZVMp3Encoder();
  ZVMp3Encoder(const ZVMp3Encoder&) = delete;
  ZVMp3Encoder& operator=(const ZVMp3Encoder&) = delete;

  // The byte buffer holds at least `size` bytes afterwards; it never shrinks.
  bool ensureBuffer(int32_t size);
  // Samples are floats in −1…1; a one-channel encoder ignores `right`.
  // True when the block was encoded and its bytes reached the file.
  bool encode(const float* left, const float* right, int32_t frames);
  // Flushes LAME, writes the tag and closes the file. False when any of it
  // failed (the file is then incomplete) or the encoder was already finished.
  bool finish();

  int32_t channels() const noexcept { return channels_; }
  int32_t bufferSize() const noexcept { return mp3bufSize_; }

 private:
  ZVMp3Encoder(lame_global_struct* lame, std::FILE* fp, int32_t channels);
  bool writeBytes(int bytes);

  lame_global_struct* lame_;
  std::FILE* fp_;
  unsigned char* mp3buf_ = nullptr;
  int32_t mp3bufSize_ = 0;
  int32_t channels_;
};
