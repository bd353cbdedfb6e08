/*
 * Wraps a pair of FFTW plans, forward and inverse, for one fixed transform size.
 */
#include "core/dsp/RealFft.h"

#include <fftw3.h>

#include <mutex>

namespace tessaly {
namespace {

std::mutex& plannerLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

RealFft::RealFft(int size) : size_(size) {
  // Scratch arrays for planning only. FFTW_ESTIMATE plans without measuring on them, and
  // FFTW_UNALIGNED lets the plans run later on arrays of any alignment.
  std::vector<float> samples(static_cast<std::size_t>(size));
  std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(bins()));
  auto* complexData = reinterpret_cast<fftwf_complex*>(spectrum.data());
  std::lock_guard lock(plannerLock());
  forward_ = fftwf_plan_dft_r2c_1d(size, samples.data(), complexData, FFTW_ESTIMATE | FFTW_UNALIGNED);
  inverse_ = fftwf_plan_dft_c2r_1d(size, complexData, samples.data(), FFTW_ESTIMATE | FFTW_UNALIGNED);
}

RealFft::~RealFft() {
  std::lock_guard lock(plannerLock());
  fftwf_destroy_plan(forward_);
  fftwf_destroy_plan(inverse_);
}

void RealFft::forward(const float* in, std::complex<float>* out) {
  // FFTW takes a non-const pointer but leaves the input of this out-of-place transform intact.
  fftwf_execute_dft_r2c(forward_, const_cast<float*>(in), reinterpret_cast<fftwf_complex*>(out));
}

void RealFft::inverse(std::complex<float>* in, float* out) {
  fftwf_execute_dft_c2r(inverse_, reinterpret_cast<fftwf_complex*>(in), out);
}

}  // namespace tessaly
