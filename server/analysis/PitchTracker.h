#pragma once
// Probabilistic YIN pitch tracking: each frame's YIN difference function is
// read at many thresholds, giving pitch candidates with probabilities; a
// hidden Markov model over pitch bins (voiced and unvoiced copies of each)
// then picks the smoothest likely path with Viterbi, so octave slips are
// rare and voicing is decided in context rather than frame by frame.
// The difference function is the core's (YinDifference), shared with the
// live trainer's one-threshold detector.
//
// Pure computation on the caller's thread; one call holds its own FFT plans.

#include <functional>
#include <span>
#include <vector>

namespace tessaly::server::analysis {

struct PitchTrackerOptions {
  int sampleRate = 22050;  // Hz of the input
  int hop = 128;           // samples between frames (5.8 ms at 22050 Hz)
  int window = 512;        // samples summed by the difference function
  double minHz = 60.0;
  double maxHz = 1760.0;        // A6: the top of flute and violin melodies
  double binCents = 20.0;       // pitch resolution of the HMM states
  int maxJumpBins = 25;         // widest pitch move between two frames
  double voicingSwitch = 0.01;  // probability of a voiced/unvoiced change per frame
  double silenceRms = 3.0e-4;   // frames below this RMS have no candidates
};

struct PitchFrame {
  double time = 0.0;  // seconds: the frame centre
  double midi = 0.0;  // fractional MIDI; meaningful only when voiced
  bool voiced = false;
};

struct PitchTrack {
  double hopSeconds = 0.0;
  std::vector<PitchFrame> frames;  // frame i is at i × hopSeconds
  // Linear interpolation between voiced frames; nullopt-like NaN when `time`
  // is not between two voiced frames at most `maxGapFrames` apart.
  double midiAt(double time, int maxGapFrames = 2) const;
};

// Called with the share of frames done (0..1); may throw to cancel.
using ProgressCallback = std::function<void(double)>;

PitchTrack trackPitch(std::span<const float> samples, const PitchTrackerOptions& options = {},
                      const ProgressCallback& progress = {});

}  // namespace tessaly::server::analysis
