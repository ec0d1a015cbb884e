/*
 * Folds a reader with more than two channels into stereo at its own rate. Each read pulls source
 * frames into an 8192-frame scratch buffer in the source format, then builds every output frame as
 * a weighted sum of the source channels. The weights form a 2 × channels row-major matrix, taken
 * from libswresample or, failing that, a plain copy of the first two channels. The scratch buffer
 * is reused across reads, so one reader serves one caller at a time.
 */
#include "modules/quenlow-audio/render/stereo_downmix_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr uint32_t kScratchFrames = 8192;

// The coefficients libswresample uses by default for a stereo downmix;
// unnormalised, as it leaves them for float samples, so a centre-only
// signal keeps −3 dB rather than being scaled down by the sum of weights.
std::vector<double> downmixMatrix(uint32_t channels) {
  // Row 0 is the left output's weights, row 1 the right's, each `channels` long.
  std::vector<double> matrix(2 * static_cast<size_t>(channels), 0.0);
  AVChannelLayout in{}, out{};
  av_channel_layout_default(&in, static_cast<int>(channels));
  av_channel_layout_default(&out, 2);
  // When the default layout for the count is not a native-order one, no matrix is built and the
  // fallback below is used.
  const bool built = in.order == AV_CHANNEL_ORDER_NATIVE &&
                     swr_build_matrix2(&in, &out, M_SQRT1_2, M_SQRT1_2, 0.0, std::numeric_limits<int>::max(), 1.0,
                                       matrix.data(), channels, AV_MATRIX_ENCODING_NONE, nullptr) == 0;
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  // Fallback: left takes channel 0 alone and right channel 1 alone; every other channel is
  // dropped.
  if (!built) {
    std::fill(matrix.begin(), matrix.end(), 0.0);
    matrix[0] = 1.0;
    matrix[channels + 1] = 1.0;
  }
  return matrix;
}

}  // namespace

std::shared_ptr<StereoDownmixReader> StereoDownmixReader::wrap(std::shared_ptr<audio::AudioFileReader> inner) {
  const audio::AudioFormat source = inner->processingFormat();
  auto scratch = audio::PCMBuffer::make(source, kScratchFrames);
  // Mono and stereo sources are refused, as is any source whose scratch buffer cannot be made.
  if (!scratch || source.channels <= 2) return nullptr;
  return std::shared_ptr<StereoDownmixReader>(
      new StereoDownmixReader(std::move(inner), downmixMatrix(source.channels), std::move(scratch)));
}

StereoDownmixReader::StereoDownmixReader(std::shared_ptr<audio::AudioFileReader> inner, std::vector<double> matrix,
                                         std::shared_ptr<audio::PCMBuffer> scratch)
    : inner_(std::move(inner)),
      format_(audio::AudioFormat::stereo(inner_->processingFormat().sampleRate)),
      matrix_(std::move(matrix)),
      scratch_(std::move(scratch)) {}

int64_t StereoDownmixReader::read(audio::PCMBuffer& into, uint32_t frames) {
  into.setFrameLength(0);
  // The frame length is cleared first, so a format mismatch or a failed inner read leaves `into`
  // empty.
  if (into.format() != format_) return -1;
  // Never more than `into` holds: asking for 10000 frames of a 4096-frame buffer yields at most
  // 4096.
  const uint32_t wanted = std::min(frames, into.frameCapacity());
  const uint32_t channels = scratch_->format().channels;
  uint32_t done = 0;
  while (done < wanted) {
    // At most a scratch buffer's worth per pass: 10000 wanted in a large buffer reads 8192, then
    // 1808.
    const int64_t got = inner_->read(*scratch_, std::min(wanted - done, scratch_->frameCapacity()));
    if (got < 0) return -1;
    // The end of the input ends the read early; the frames already mixed are kept.
    if (got == 0) break;
    for (uint32_t o = 0; o < 2; ++o) {
      float* out = into.channel(o) + done;
      std::fill_n(out, got, 0.0f);
      for (uint32_t i = 0; i < channels; ++i) {
        // Column i of row o: with six channels, the right output's weight for channel 2 is
        // matrix_[8].
        const auto weight = static_cast<float>(matrix_[o * channels + i]);
        // Zero weights are skipped, which spares the fallback matrix four of six passes.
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
