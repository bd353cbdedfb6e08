#pragma once
// YIN pitch detection (de Cheveigné and Kawahara, 2002): the difference
// function of a frame with itself at every lag, its cumulative mean
// normalisation, an absolute threshold and parabolic interpolation of the
// chosen trough.
//
// `YinDifference` is the shared first half: the live trainer reads it with
// one threshold (`YinDetector`), the server's pitch tracker with many.
// Pure computation on the caller's thread; an object holds its own FFT plans
// and scratch buffers, so one object is used by one thread at a time.

#include <span>
#include <vector>

#include "core/dsp/RealFft.h"

namespace tessaly {

// The cumulative mean normalised difference function for lags 0..tauMax,
// summed over `window` samples, computed for all lags at once from one
// cross-correlation by FFT.
class YinDifference {
 public:
  YinDifference(int window, int tauMax);

  int window() const { return window_; }
  int tauMax() const { return tauMax_; }
  // Samples one frame must hold: window + tauMax.
  int frameLength() const { return frameLength_; }

  // `frame` holds frameLength() samples. Returns the mean power of the
  // summed window; cmnd() is valid afterwards (cmnd[0] = 1).
  double compute(const float* frame);
  const std::vector<double>& cmnd() const { return cmnd_; }

 private:
  int window_;
  int tauMax_;
  int frameLength_;
  RealFft fft_;
  std::vector<float> first_, whole_, correlation_;
  std::vector<std::complex<float>> firstSpectrum_, wholeSpectrum_;
  std::vector<double> squares_, cmnd_;
};

// The lag of the trough at `tau` refined by a parabola through it and its
// two neighbours (0 < tau < cmnd.size() − 1); moves at most half a sample.
double parabolicTroughLag(const std::vector<double>& cmnd, int tau);

struct YinResult {
  double pitchHz = 0.0;      // meaningful when pitched
  double probability = 0.0;  // 1 − the normalised difference at the chosen lag, 0..1
  bool pitched = false;      // the difference dipped below the threshold
};

struct YinOptions {
  int sampleRate = 44100;  // Hz
  int frameSize = 2048;    // samples; lags up to half of it
  double threshold = 0.20;
};

class YinDetector {
 public:
  explicit YinDetector(const YinOptions& options = {});

  const YinOptions& options() const { return options_; }
  // `frame` holds options().frameSize samples scaled to −1..1. The first lag
  // whose normalised difference is below the threshold, followed down to
  // its trough, gives the pitch; with none, the deepest trough gives an
  // unpitched estimate.
  YinResult detect(std::span<const float> frame);

 private:
  YinOptions options_;
  YinDifference difference_;
};

}  // namespace tessaly
