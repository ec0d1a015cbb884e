#include "modules/quenlow-audio/render/mp3_encoder.h"

#include <lame/lame.h>

#include <cmath>
#include <cstdlib>

namespace {

// LAME's own bound on the bytes that flushing can produce.
constexpr int32_t kFlushBytes = 7200;

}  // namespace

std::unique_ptr<ZVMp3Encoder> ZVMp3Encoder::create(const std::string& path, int32_t sampleRate, int32_t channels,
                                                   int32_t bitrateKbps) {
  const int32_t used = channels < 2 ? 1 : 2;
  lame_t lame = lame_init();
  if (lame == nullptr) return nullptr;
  lame_set_in_samplerate(lame, sampleRate);
  lame_set_out_samplerate(lame, sampleRate);
  lame_set_num_channels(lame, used);
  lame_set_mode(lame, used == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(lame, bitrateKbps);
  lame_set_quality(lame, 2);
  if (lame_init_params(lame) < 0) {
    lame_close(lame);
    return nullptr;
  }
  // Readable as well: the tag is written by reading the file's start back.
  std::FILE* fp = std::fopen(path.c_str(), "w+be");
  if (fp == nullptr) {
    lame_close(lame);
    return nullptr;
  }
  return std::unique_ptr<ZVMp3Encoder>(new ZVMp3Encoder(lame, fp, used));
}

ZVMp3Encoder::ZVMp3Encoder(lame_global_struct* lame, std::FILE* fp, int32_t channels)
    : lame_(lame), fp_(fp), channels_(channels) {}

ZVMp3Encoder::~ZVMp3Encoder() {
  if (fp_) std::fclose(fp_);
  if (lame_) lame_close(lame_);
  std::free(mp3buf_);
}

bool ZVMp3Encoder::ensureBuffer(int32_t size) {
  if (mp3bufSize_ >= size) return true;
  auto* grown = static_cast<unsigned char*>(std::realloc(mp3buf_, static_cast<size_t>(size)));
  if (grown == nullptr) return false;
  mp3buf_ = grown;
  mp3bufSize_ = size;
  return true;
}

bool ZVMp3Encoder::writeBytes(int bytes) {
  return bytes <= 0 || std::fwrite(mp3buf_, 1, static_cast<size_t>(bytes), fp_) == static_cast<size_t>(bytes);
}

bool ZVMp3Encoder::encode(const float* left, const float* right, int32_t frames) {
  if (lame_ == nullptr || fp_ == nullptr) return false;
  if (frames < 1) return true;
  // LAME's worst case for a block: 1.25 bytes a frame plus 7200.
  if (!ensureBuffer(static_cast<int32_t>(std::trunc(frames * 1.25)) + kFlushBytes)) return false;
  const int bytes = lame_encode_buffer_ieee_float(lame_, left, channels_ == 2 ? right : left, frames, mp3buf_,
                                                  mp3bufSize_);
  return bytes >= 0 && writeBytes(bytes);
}

// Every step is checked: on a full disk an unchecked flush or close would
// leave a truncated file that the caller reports as a finished render.
bool ZVMp3Encoder::finish() {
  if (lame_ == nullptr || fp_ == nullptr) return false;
  bool ok = ensureBuffer(kFlushBytes);
  if (ok) {
    const int bytes = lame_encode_flush(lame_, mp3buf_, mp3bufSize_);
    ok = bytes >= 0 && writeBytes(bytes);
  }
  ok = std::fflush(fp_) == 0 && ok;
  lame_mp3_tags_fid(lame_, fp_);
  ok = std::fflush(fp_) == 0 && ok;
  ok = std::fclose(fp_) == 0 && ok;
  fp_ = nullptr;
  lame_close(lame_);
  lame_ = nullptr;
  std::free(mp3buf_);
  mp3buf_ = nullptr;
  mp3bufSize_ = 0;
  return ok;
}
