#include "audio/dsp/real_fft.h"

#include <fftw3.h>

#include <cstring>
#include <limits>
#include <mutex>

namespace audio {

namespace {
// The tuner plans on the state queue while file analyses plan on worker
// threads; FFTW's planner is only safe to share once this has run.
void makePlannerThreadSafe() {
  static std::once_flag once;
  std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}
}  // namespace

struct RealFft::Plans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
  ~Plans() {
    if (forward) fftwf_destroy_plan(forward);
    if (inverse) fftwf_destroy_plan(inverse);
  }
};

std::unique_ptr<RealFft> RealFft::make(size_t n) {
  if (n < 2 || n % 2 != 0 || n > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
  makePlannerThreadSafe();
  float* signal = fftwf_alloc_real(n);
  auto* spectrum = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(n / 2 + 1));
  auto plans = std::make_unique<Plans>();
  if (signal && spectrum) {
    auto* bins = reinterpret_cast<fftwf_complex*>(spectrum);
    // ESTIMATE picks the algorithm without timing runs, so results are the
    // same, bit for bit, on every run.
    plans->forward = fftwf_plan_dft_r2c_1d(static_cast<int>(n), signal, bins, FFTW_ESTIMATE);
    plans->inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(n), bins, signal, FFTW_ESTIMATE);
  }
  if (!plans->forward || !plans->inverse) {
    fftwf_free(signal);
    fftwf_free(spectrum);
    return nullptr;
  }
  std::memset(signal, 0, n * sizeof(float));
  std::memset(static_cast<void*>(spectrum), 0, (n / 2 + 1) * sizeof(fftwf_complex));
  return std::unique_ptr<RealFft>(new RealFft(n, signal, spectrum, std::move(plans)));
}

RealFft::RealFft(size_t n, float* signal, std::complex<float>* spectrum, std::unique_ptr<Plans> plans)
    : n_(n), signal_(signal), spectrum_(spectrum), plans_(std::move(plans)) {}

RealFft::~RealFft() {
  plans_.reset();
  fftwf_free(signal_);
  fftwf_free(spectrum_);
}

void RealFft::forward() noexcept { fftwf_execute(plans_->forward); }
void RealFft::inverse() noexcept { fftwf_execute(plans_->inverse); }

}  // namespace audio
