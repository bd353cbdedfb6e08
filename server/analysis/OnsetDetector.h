#pragma once
// Note attacks found from the spectrum: the log-magnitude spectral flux
// (how much louder each bin got than a few frames before, the earlier frame
// widened across neighbouring bins so vibrato does not count), its peaks
// above a threshold that follows the local level. A re-struck note of the
// same pitch, which the pitch track cannot see, shows here; so does the
// attack of a note whose pitch settles only later.
//
// Pure computation on the caller's thread.

#include <span>
#include <vector>

namespace tessaly::server::analysis {

struct OnsetOptions {
  int sampleRate = 22050;  // Hz of the input
  int hop = 128;           // samples between flux frames
  int window = 1024;       // samples per spectrum
  int lagFrames = 3;       // the flux compares with this many frames before
  int slowLagFrames = 10;  // and, for slow swells, with this many
  double minHz = 30.0;     // the band the flux is summed over
  double maxHz = 6000.0;
  double minGapSeconds = 0.05;     // two onsets are at least this far apart
  double thresholdSeconds = 0.25;  // the local level is the mean flux over this much before
};

struct Onset {
  double time = 0.0;      // seconds: where the attack begins
  double strength = 0.0;  // the flux peak over the local level plus the file's noise floor (≥ 1)
};

std::vector<Onset> detectOnsets(std::span<const float> samples, const OnsetOptions& options = {});

}  // namespace tessaly::server::analysis
