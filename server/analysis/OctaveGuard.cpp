#include "server/analysis/OctaveGuard.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "server/analysis/Fft.h"
#include "server/analysis/NoteSegmenter.h"
#include "server/analysis/Signal.h"

namespace tessaly::server::analysis {
namespace {

constexpr int kSize = 4096;          // 5.4 Hz per bin at the analysis rate
constexpr double kTolerance = 0.03;  // a partial is looked for within 3 % of its frequency

class NoteSpectrum {
 public:
  NoteSpectrum(std::span<const float> samples, int sampleRate, std::int64_t begin, std::int64_t end)
      : binHz_(static_cast<double>(sampleRate) / kSize) {
    // The note's steady part: its attack (first fifth) left out, at most one window long.
    begin += (end - begin) / 5;
    const std::int64_t length = std::min<std::int64_t>(kSize, end - begin);
    const std::int64_t from = begin + (end - begin - length) / 2;
    std::vector<float> frame(kSize, 0.0f);
    for (std::int64_t i = 0; i < length; ++i) {
      const std::int64_t at = from + i;
      if (at < 0 || at >= static_cast<std::int64_t>(samples.size())) continue;
      const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / length);
      frame[i] = static_cast<float>(samples[static_cast<std::size_t>(at)] * hann);
    }
    RealFft fft(kSize);
    std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(fft.bins()));
    fft.forward(frame.data(), spectrum.data());
    magnitude_.resize(spectrum.size());
    for (std::size_t k = 0; k < spectrum.size(); ++k) magnitude_[k] = std::abs(spectrum[k]);
  }

  // The strongest bin within kTolerance of `hz`.
  double peak(double hz) const {
    const auto from = static_cast<std::size_t>(std::max(1.0, std::floor(hz * (1 - kTolerance) / binHz_)));
    const auto to =
        std::min(magnitude_.size() - 1, static_cast<std::size_t>(std::ceil(hz * (1 + kTolerance) / binHz_)));
    double best = 0.0;
    for (std::size_t k = from; k <= to; ++k) best = std::max(best, static_cast<double>(magnitude_[k]));
    return best;
  }

  // Sum of the partials of `hz` whose numbers are in `numbers`.
  double partials(double hz, std::initializer_list<double> numbers) const {
    double sum = 0.0;
    for (const double n : numbers) sum += peak(n * hz);
    return sum;
  }

 private:
  double binHz_;
  std::vector<float> magnitude_;
};

}  // namespace

double octaveCheckedMidi(std::span<const float> samples, int sampleRate, std::int64_t begin, std::int64_t end,
                         double midi, double minMidi, double maxMidi) {
  if (end - begin < sampleRate / 20) return midi;
  const NoteSpectrum spectrum(samples, sampleRate, begin, end);
  const double hz = midiToHz(midi);
  double strongest = 0.0;
  for (int k = 1; k <= 8; ++k) strongest = std::max(strongest, spectrum.peak(k * hz));
  // Next to nothing at f and 2f beside a strong partial higher up: f is no
  // note but the period two notes share (a note's tail ringing under the
  // next a fourth or a fifth away repeats only every three or four of the
  // new note's periods). The note is the lowest multiple that sounds.
  if (spectrum.peak(hz) < 0.1 * strongest && spectrum.peak(2.0 * hz) < 0.1 * strongest) {
    for (int k = 2; k <= 4; ++k) {
      const double moved = midi + 12.0 * std::log2(k);
      if (spectrum.peak(k * hz) >= 0.2 * strongest) return moved <= maxMidi ? moved : midi;
    }
  }
  // Partials at f / 2 and 3f / 2 about as strong as f's first two, and
  // clearly there: the note is f / 2.
  const double below = spectrum.partials(hz, {0.5, 1.5});
  if (midi - 12.0 >= minMidi && below > 0.8 * spectrum.partials(hz, {1.0, 2.0}) && below >= 0.2 * strongest)
    return midi - 12.0;
  // Next to nothing at f and 3f beside 2f and 4f: the note is 2f.
  if (midi + 12.0 <= maxMidi && spectrum.peak(hz) < 0.2 * spectrum.peak(2.0 * hz) &&
      spectrum.partials(hz, {1.0, 3.0}) < 0.3 * spectrum.partials(hz, {2.0, 4.0}))
    return midi + 12.0;
  return midi;
}

void correctTrackOctaves(PitchTrack& track, const MonoSignal& signal, double minMidi, double maxMidi) {
  SegmenterOptions options;
  options.useOnsets = false;
  options.checkOctaves = false;
  const double rate = signal.sampleRate;
  for (const DetectedNote& note : segmentNotes(track, signal, options)) {
    const double checked =
        octaveCheckedMidi(signal.samples, signal.sampleRate, static_cast<std::int64_t>(note.startTime * rate),
                          static_cast<std::int64_t>(note.endTime * rate), note.midi, minMidi, maxMidi);
    if (checked == note.midi) continue;
    for (auto& frame : track.frames)
      if (frame.voiced && frame.time >= note.startTime && frame.time < note.endTime)
        frame.midi += checked - note.midi;
  }
}

}  // namespace tessaly::server::analysis
