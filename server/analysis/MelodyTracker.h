#pragma once
// The predominant melody of a mix, from its magnitude spectra:
//  - every frame's spectral peaks vote, by harmonic summation, for the
//    fundamentals they could be partials of (a salience over pitch in fine
//    log-frequency bins); the few strongest pitches are the frame's
//    candidates, each with its exact frequency taken from its partials;
//  - a candidate whose partials are partials of another candidate (an
//    octave, a twelfth, two octaves, two octaves and a major third, or a
//    fifth apart) may be that other note: where the voting spectrum is
//    weighted towards the treble, a low note's upper partials can outvote
//    it. The pair's partials are read from the heard (unweighted) spectrum
//    and the partials they share split along each note's own envelope; the
//    note holding the lesser share is the ghost, and a stronger ghost gives
//    its slot to the true note (an upper-partial ghost keeping only its
//    share of its salience);
//  - a Viterbi path through the candidates and a "no melody" state keeps
//    the loudest continuous line: moving between pitches costs more the
//    farther the move, and the melody sounds only where its salience
//    reaches a share of the level of the loud melody frames, so a quieter
//    accompaniment that holds while the lead rests does not become melody;
//  - a run of the path on a strong upper partial of a note whose own
//    fundamental is nearly as salient, holds a fair share of their common
//    partials and lies nearer the melody around it moves down to that root,
//    and a run more than an octave below the melody around it (a chord's
//    note held while the lead rests) is unvoiced;
//  - a run of the path at one pitch that another pitch outsounded on
//    average was held only for continuity, and is left unvoiced.
// Feed the frames in order with addFrame, then take the track from finish.
// One tracker per mix and thread; it keeps only a few candidates per frame.

#include <span>
#include <vector>

#include "server/analysis/PitchTracker.h"

namespace tessaly::server::analysis {

struct MelodyTrackerOptions {
  double minHz = 110.0;            // the lowest melody pitch considered
  double maxHz = 1760.0;           // the highest
  double binCents = 10.0;          // resolution of the salience over pitch
  int harmonics = 10;              // partials that vote for a fundamental
  double harmonicDecay = 0.8;      // the vote of partial h weighs harmonicDecay^(h-1)
  double peakRangeDb = 40.0;       // peaks this far below the frame's loudest do not vote
  double maxPeakHz = 5000.0;       // nor peaks above this
  double jumpCost = 0.35;          // path cost of a move, per semitone beyond vibrato
  double voicingSwitchCost = 1.5;  // path cost of the melody starting or stopping
  // The melody sounds where its salience is above this share of the level
  // of the loud melody frames (the 90th percentile of the frames' best
  // salience).
  double voicingFloor = 0.35;
};

class MelodyTracker {
 public:
  // `frameSize` is the FFT length whose spectra addFrame receives (frameSize
  // / 2 + 1 magnitudes), at `sampleRate` Hz, frames `hopSeconds` apart.
  MelodyTracker(int frameSize, int sampleRate, double hopSeconds, MelodyTrackerOptions options = {});

  // The next frame's magnitude spectrum (linear).
  void addFrame(std::span<const float> magnitude);
  // The same, where `voting` (a weighted copy of `heard`, e.g. with the
  // octaves of the accompaniment turned down) elects the candidates and
  // `heard` tells which of two related candidates is the louder note. Both
  // spans have frameSize / 2 + 1 magnitudes.
  void addFrame(std::span<const float> voting, std::span<const float> heard);

  // The melody over the frames added so far, one PitchFrame per frame.
  PitchTrack finish() const;

  static constexpr int kCandidates = 5;
  struct Candidate {
    float midi = 0.0f;
    float salience = 0.0f;  // 0 marks an empty slot
    // Where a stronger candidate sits at a whole multiple of this one's
    // pitch: the share of the partials they have in common that this one
    // holds by its own envelope (at most a half, or it would be the
    // stronger); 0 elsewhere.
    float heldOfShared = 0.0f;
  };
  // The candidates of frame t, strongest first (for inspection).
  std::span<const Candidate> candidatesOf(std::size_t t) const;
  std::size_t frameCount() const { return candidates_.size() / kCandidates; }

 private:
  struct Peak {
    double hz, amplitude;
  };
  void findPeaks(std::span<const float> magnitude);
  void accumulateSalience();
  double refinedHz(double roughHz) const;
  double partialLevel(std::span<const float> heard, double hz) const;
  struct SharedPartials {
    double total = 0.0, low = 0.0, high = 0.0;  // summed magnitudes
  };
  SharedPartials splitShared(double lowHz, double highHz, int higher, int lower, bool highFirst,
                             std::span<const float> heard) const;
  void preferTrueOfRelated(Candidate* slots, std::span<const float> heard) const;
  float strongestOtherPitch(std::size_t t, float midi, float alsoOwn) const;
  void fitRunsToTheMelodyAround(PitchTrack& track, std::vector<float>& salience,
                                std::vector<float>& movedFrom) const;
  void moveRunToItsRoot(PitchTrack& track, std::vector<float>& salience, std::vector<float>& movedFrom,
                        std::size_t begin, std::size_t end, double mean) const;
  static void unvoiceRunsOutsounded(PitchTrack& track, const std::vector<float>& dominance);

  MelodyTrackerOptions options_;
  double binHz_, hopSeconds_;
  double silenceFloor_ = 0.0;  // magnitude of a peak at the silence level
  int salienceBins_;
  std::vector<float> spread_;  // vote weight by distance from a fundamental, in tenths of a bin
  std::vector<Peak> peaks_;
  std::vector<float> salience_;
  std::vector<Candidate> candidates_;  // kCandidates per frame
};

}  // namespace tessaly::server::analysis
