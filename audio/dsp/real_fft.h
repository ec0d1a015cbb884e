#pragma once
// A real-input FFT of one fixed size on FFTW single precision. The plans are
// made once, at construction (planning allocates and is slow); forward() and
// inverse() then only run them over the object's own aligned buffers, so
// analysis code can transform on a time-critical thread.
//
// Scale: FFTW's unnormalised transforms. forward() gives X[k] = Σ x[i]·e^(−2πi·ik/n)
// for k = 0 … n/2; inverse() of a forward() gives n times the input.

#include <complex>
#include <cstddef>
#include <memory>

namespace audio {

class RealFft {
 public:
  // nullptr when n is below 2 or odd, or when FFTW cannot plan the size.
  static std::unique_ptr<RealFft> make(size_t n);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  size_t size() const noexcept { return n_; }
  size_t bins() const noexcept { return n_ / 2 + 1; }

  // n samples: forward()'s input, inverse()'s output.
  float* signal() noexcept { return signal_; }
  // n/2 + 1 values: forward()'s output, inverse()'s input (inverse() overwrites it).
  std::complex<float>* spectrum() noexcept { return spectrum_; }

  void forward() noexcept;
  void inverse() noexcept;

 private:
  struct Plans;
  RealFft(size_t n, float* signal, std::complex<float>* spectrum, std::unique_ptr<Plans> plans);

  size_t n_;
  float* signal_;
  std::complex<float>* spectrum_;
  std::unique_ptr<Plans> plans_;
};

}  // namespace audio
