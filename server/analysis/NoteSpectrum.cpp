/*
 * Takes a single FFT in the constructor and keeps only its magnitudes, so later queries just scan
 * stored bins. partials() adds up peak() results, and peak() asks strongest() for the loudest bin
 * in a narrow band. Magnitudes are not normalised for the note's length, so compare them only
 * within one object.
 */
#include "server/analysis/NoteSpectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "server/analysis/Fft.h"

namespace tessaly::server::analysis {
namespace {

constexpr int kSize = 4096;
constexpr double kTolerance = 0.03;  // a partial is looked for within 3 % of its frequency

}  // namespace

NoteSpectrum::NoteSpectrum(std::span<const float> samples, int sampleRate, std::int64_t begin,
                           std::int64_t end)
    : binHz_(static_cast<double>(sampleRate) / kSize) {
  // For a note at 0..10000 this moves begin to 2000; length is then 4096 and from is 3952,
  // centring the frame in what remains.
  begin += (end - begin) / 5;
  const std::int64_t length = std::min<std::int64_t>(kSize, end - begin);
  const std::int64_t from = begin + (end - begin - length) / 2;
  std::vector<float> frame(kSize, 0.0f);
  for (std::int64_t i = 0; i < length; ++i) {
    const std::int64_t at = from + i;
    if (at < 0 || at >= static_cast<std::int64_t>(samples.size())) continue;
    // The window spans the samples used, not kSize, so a short note still fades out before the
    // zero padding.
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / length);
    frame[i] = static_cast<float>(samples[static_cast<std::size_t>(at)] * hann);
  }
  RealFft fft(kSize);
  std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(fft.bins()));
  fft.forward(frame.data(), spectrum.data());
  magnitude_.resize(spectrum.size());
  for (std::size_t k = 0; k < spectrum.size(); ++k) magnitude_[k] = std::abs(spectrum[k]);
}

double NoteSpectrum::strongest(double fromHz, double toHz) const {
  // Starting at bin 1 or above keeps DC out; a band wholly past the last bin leaves the loop empty
  // and returns 0.
  const auto from = static_cast<std::size_t>(std::max(1.0, std::floor(fromHz / binHz_)));
  const auto to = std::min(magnitude_.size() - 1, static_cast<std::size_t>(std::ceil(toHz / binHz_)));
  double best = 0.0;
  for (std::size_t k = from; k <= to; ++k) best = std::max(best, static_cast<double>(magnitude_[k]));
  return best;
}

double NoteSpectrum::peak(double hz) const {
  return strongest(hz * (1 - kTolerance), hz * (1 + kTolerance));
}

double NoteSpectrum::partials(double hz, std::initializer_list<double> numbers) const {
  double sum = 0.0;
  for (const double n : numbers) sum += peak(n * hz);
  return sum;
}

}  // namespace tessaly::server::analysis
