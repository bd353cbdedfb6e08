#pragma once
// Real FFTs of one size through FFTW (single precision). Plans are made and
// destroyed under one process-wide lock, because FFTW's planner is not
// thread-safe; running a plan on new arrays is, so one RealFft may be used
// by one thread at a time and many RealFfts run in parallel.

#include <complex>
#include <vector>

typedef struct fftwf_plan_s* fftwf_plan;

namespace tessaly {

class RealFft {
 public:
  explicit RealFft(int size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  int size() const { return size_; }
  int bins() const { return size_ / 2 + 1; }
  // `in` holds size() samples, `out` bins() values. Unnormalised.
  void forward(const float* in, std::complex<float>* out);
  // `in` holds bins() values (it is overwritten), `out` size() samples;
  // the result is size() times the true inverse.
  void inverse(std::complex<float>* in, float* out);

 private:
  int size_;
  fftwf_plan forward_ = nullptr;
  fftwf_plan inverse_ = nullptr;
};

}  // namespace tessaly
