#pragma once
// The magnitude spectrum of a note's steady middle: its first fifth (the
// attack) left out, at most 4096 samples (5.4 Hz per bin at the analysis
// rate) from the middle of the rest, Hann-windowed. What the octave checks
// read a note's partials from. Pure; one object per note, any thread.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace tessaly::server::analysis {

class NoteSpectrum {
 public:
  // The note is samples[begin, end), indices at `sampleRate`.
  NoteSpectrum(std::span<const float> samples, int sampleRate, std::int64_t begin, std::int64_t end);

  // The strongest bin between `fromHz` and `toHz`.
  double strongest(double fromHz, double toHz) const;
  // The strongest bin within 3 % of `hz`: the partial there, if any.
  double peak(double hz) const;
  // Sum of the peaks at `hz` times each of `numbers`.
  double partials(double hz, std::initializer_list<double> numbers) const;

 private:
  double binHz_;
  std::vector<float> magnitude_;
};

}  // namespace tessaly::server::analysis
