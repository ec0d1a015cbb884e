#include "audio/files/stereo_downmix_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace audio {
namespace {

constexpr uint32_t kScratchFrames = 8192;

// libswresample's channel limit (SWR_CH_MAX, which its public headers do not
// carry). swr_build_matrix2 scales every entry of a matrix that wide with the
// stride it is given, so it gets a whole one, as the library's own callers
// pass it, and the two rows wanted are copied out.
constexpr size_t kSwrMaxChannels = 64;

// The coefficients libswresample uses by default for a stereo downmix;
// unnormalised, as it leaves them for float samples, so a centre-only
// signal keeps −3 dB rather than being scaled down by the sum of weights.
std::vector<double> downmixMatrix(uint32_t channels) {
  std::vector<double> full(kSwrMaxChannels * kSwrMaxChannels, 0.0);
  AVChannelLayout in{}, out{};
  av_channel_layout_default(&in, static_cast<int>(channels));
  av_channel_layout_default(&out, 2);
  const bool built = channels <= kSwrMaxChannels && in.order == AV_CHANNEL_ORDER_NATIVE &&
                     swr_build_matrix2(&in, &out, M_SQRT1_2, M_SQRT1_2, 0.0, std::numeric_limits<int>::max(), 1.0,
                                       full.data(), kSwrMaxChannels, AV_MATRIX_ENCODING_NONE, nullptr) == 0;
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  std::vector<double> matrix(2 * static_cast<size_t>(channels), 0.0);
  if (!built) {
    matrix[0] = 1.0;
    matrix[channels + 1] = 1.0;
    return matrix;
  }
  for (size_t o = 0; o < 2; ++o)
    std::copy_n(full.begin() + static_cast<std::ptrdiff_t>(o * kSwrMaxChannels), channels, matrix.begin() + o * channels);
  return matrix;
}

}  // namespace

std::shared_ptr<StereoDownmixReader> StereoDownmixReader::wrap(std::shared_ptr<AudioFileReader> inner) {
  const AudioFormat source = inner->processingFormat();
  auto scratch = PCMBuffer::make(source, kScratchFrames);
  if (!scratch) return nullptr;
  return std::shared_ptr<StereoDownmixReader>(
      new StereoDownmixReader(std::move(inner), downmixMatrix(source.channels), std::move(scratch)));
}

std::shared_ptr<AudioFileReader> atMostStereo(std::shared_ptr<AudioFileReader> reader) {
  if (!reader || reader->processingFormat().channels <= 2) return reader;
  return StereoDownmixReader::wrap(std::move(reader));
}

StereoDownmixReader::StereoDownmixReader(std::shared_ptr<AudioFileReader> inner, std::vector<double> matrix,
                                         std::shared_ptr<PCMBuffer> scratch)
    : inner_(std::move(inner)),
      format_(AudioFormat::stereo(inner_->processingFormat().sampleRate)),
      matrix_(std::move(matrix)),
      scratch_(std::move(scratch)) {}

int64_t StereoDownmixReader::read(PCMBuffer& into, uint32_t frames) {
  into.setFrameLength(0);
  if (into.format() != format_) return -1;
  const uint32_t wanted = std::min(frames, into.frameCapacity());
  const uint32_t channels = scratch_->format().channels;
  uint32_t done = 0;
  while (done < wanted) {
    const int64_t got = inner_->read(*scratch_, std::min(wanted - done, scratch_->frameCapacity()));
    if (got < 0) return -1;
    if (got == 0) break;
    for (uint32_t o = 0; o < 2; ++o) {
      float* out = into.channel(o) + done;
      std::fill_n(out, got, 0.0f);
      for (uint32_t i = 0; i < channels; ++i) {
        const auto weight = static_cast<float>(matrix_[o * channels + i]);
        if (weight == 0.0f) continue;
        const float* in = scratch_->channel(i);
        for (int64_t f = 0; f < got; ++f) out[f] += weight * in[f];
      }
    }
    done += static_cast<uint32_t>(got);
  }
  into.setFrameLength(done);
  return done;
}

}  // namespace audio
