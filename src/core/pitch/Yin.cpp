/*
 * Finds the lag at which a frame best repeats itself and turns it into a frequency.
 * YinDifference::compute fills cmnd_, YinDetector::detect scans it for a trough, and
 * parabolicTroughLag refines the lag between samples. Each compute overwrites the same buffers, so
 * what cmnd() shows lasts only until the next call.
 */
#include "core/pitch/Yin.h"

#include <algorithm>
#include <cassert>

namespace tessaly {
namespace {

// Smallest power of two that is at least `length`: 2048 stays 2048, 2049 becomes 4096.
int fftSizeFor(int length) {
  int size = 1;
  while (size < length) size *= 2;
  return size;
}

}  // namespace

YinDifference::YinDifference(int window, int tauMax)
    : window_(window), tauMax_(tauMax), frameLength_(window + tauMax), fft_(fftSizeFor(window + tauMax)) {
  const auto n = static_cast<std::size_t>(fft_.size());
  // compute overwrites only the start of these buffers and relies on the zeros behind it as
  // padding.
  first_.assign(n, 0.0f);
  whole_.assign(n, 0.0f);
  firstSpectrum_.resize(static_cast<std::size_t>(fft_.bins()));
  wholeSpectrum_.resize(static_cast<std::size_t>(fft_.bins()));
  correlation_.resize(n);
  // One entry more than the frame, so that entry j is the sum of the first j squares and the
  // energy of a window is one subtraction.
  squares_.resize(static_cast<std::size_t>(frameLength_) + 1);
  cmnd_.resize(static_cast<std::size_t>(tauMax) + 1);
}

double YinDifference::compute(const float* frame) {
  // The window's correlation with the whole frame at every lag; the FFT is
  // at least a frame long, so no lag wraps around.
  std::copy(frame, frame + window_, first_.begin());
  std::copy(frame, frame + frameLength_, whole_.begin());
  fft_.forward(first_.data(), firstSpectrum_.data());
  fft_.forward(whole_.data(), wholeSpectrum_.data());
  for (std::size_t k = 0; k < firstSpectrum_.size(); ++k)
    wholeSpectrum_[k] = std::conj(firstSpectrum_[k]) * wholeSpectrum_[k];
  fft_.inverse(wholeSpectrum_.data(), correlation_.data());
  const double scale = 1.0 / fft_.size();
  squares_[0] = 0.0;
  for (int j = 0; j < frameLength_; ++j)
    squares_[j + 1] = squares_[j] + static_cast<double>(frame[j]) * frame[j];
  const double energy0 = squares_[window_];
  double runningSum = 0.0;
  cmnd_[0] = 1.0;
  for (int tau = 1; tau <= tauMax_; ++tau) {
    const double energyTau = squares_[tau + window_] - squares_[tau];
    // The sum of (x[j] - x[j + tau])² expanded into two energies and a correlation. Rounding can
    // push a near-zero result below zero; the clamp keeps the running sum from falling.
    const double d = std::max(0.0, energy0 + energyTau - 2.0 * correlation_[tau] * scale);
    runningSum += d;
    // Each difference is divided by the mean of those up to its lag, so 4 at lags 1 and 2 gives 4
    // * 2 / 8 = 1. Silence has a zero sum and reads as 1, no trough.
    cmnd_[tau] = runningSum > 0.0 ? d * tau / runningSum : 1.0;
  }
  return energy0 / window_;
}

double parabolicTroughLag(const std::vector<double>& cmnd, int tau) {
  assert(tau > 0 && static_cast<std::size_t>(tau) + 1 < cmnd.size());
  const double a = cmnd[tau - 1], b = cmnd[tau], c = cmnd[tau + 1];
  const double denominator = a - 2.0 * b + c;
  // Neighbours 0.3 and 0.2 around 0.1 give 0.5 * 0.1 / 0.3, about 0.17 towards the lower one. A
  // flat or downward-bent curve has no trough to refine and keeps its lag.
  const double shift = denominator > 0.0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
  return tau + shift;
}

YinDetector::YinDetector(const YinOptions& options)
    : options_(options), difference_(options.frameSize / 2, options.frameSize / 2) {}

YinResult YinDetector::detect(std::span<const float> frame) {
  assert(static_cast<int>(frame.size()) >= difference_.frameLength());
  difference_.compute(frame.data());
  const std::vector<double>& cmnd = difference_.cmnd();
  const int last = difference_.tauMax() - 1;  // the last lag with a right neighbour
  // Lag 1 is skipped: at 44.1 kHz it would be a 22 kHz pitch.
  int chosen = -1;
  // Taking the first dip, not the deepest, avoids multiples of the period, which would read as a
  // lower octave.
  for (int tau = 2; tau <= last; ++tau) {
    if (cmnd[tau] >= options_.threshold) continue;
    while (tau < last && cmnd[tau + 1] < cmnd[tau]) ++tau;
    chosen = tau;
    break;
  }
  YinResult result;
  result.pitched = chosen > 0;
  if (!result.pitched) {
    // In silence all values are 1, so lag 2 stays with probability 0 and a pitchHz of 22050 at
    // 44.1 kHz; hence callers must look at `pitched`.
    chosen = 2;
    for (int tau = 3; tau <= last; ++tau)
      if (cmnd[tau] < cmnd[chosen]) chosen = tau;
  }
  result.probability = std::clamp(1.0 - cmnd[chosen], 0.0, 1.0);
  result.pitchHz = options_.sampleRate / parabolicTroughLag(cmnd, chosen);
  return result;
}

}  // namespace tessaly
