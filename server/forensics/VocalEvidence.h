#pragma once
// What a vocal take shows of machine pitch processing, measured from our own
// pitch track and spectrum. Three kinds of evidence:
//
//  pitch slew     note-to-note transitions: a singer glides between notes
//                 over tens of milliseconds; hard pitch correction jumps in
//                 a few. Measured as the time the pitch spends between 20 %
//                 and 80 % of the way from one note to the next.
//  grid lock      held notes whose pitch sits within a few cents of the
//                 semitone grid with almost no wobble: vibrato, drift and
//                 jitter flattened away.
//  formant move   a voice keeps its formants where its vocal tract puts them
//                 whatever it sings; a shifter that resamples moves them with
//                 the pitch. Neighbouring notes whose spectral envelopes
//                 (read at the harmonics) match best when one is slid in
//                 frequency, in the direction the pitch moved, count here.
//
// Pure computation on the caller's thread.

#include <vector>

#include "server/analysis/Signal.h"

namespace tessaly::server::forensics {

// Where measured evidence turns machine-like. The detector's weights file may
// tune them (see DetectorModel.h).
struct EvidenceThresholds {
  // A transition at least this fast (20 % to 80 % of the step) is machine-like.
  double fastTransitSeconds = 0.020;
  // Held notes this close to the grid, with this little wobble, are locked.
  double lockedOffsetCents = 8.0;
  double lockedWobbleCents = 5.0;
};

struct SlewTransition {
  double time = 0.0;       // seconds: between the two notes
  double semitones = 0.0;  // the step, signed
  double transitSeconds = 0.0;
  bool fast = false;
};

struct GridHold {
  double start = 0.0, end = 0.0;  // seconds: the note
  double gridMidi = 0.0;          // the nearest semitone
  double offsetCents = 0.0;       // median pitch − grid
  double wobbleCents = 0.0;       // RMS around the median over the note's middle
  bool locked = false;
};

struct FormantMove {
  double time = 0.0;               // seconds: the second note's start
  double pitchSemitones = 0.0;     // pitch step between the notes
  double envelopeSemitones = 0.0;  // how far the envelope slid
  double matchGain = 0.0;          // correlation at the slide − at no slide
  bool followsPitch = false;
};

struct VocalEvidence {
  double duration = 0.0;  // seconds
  std::vector<SlewTransition> transitions;
  std::vector<GridHold> holds;
  std::vector<FormantMove> formantMoves;

  // Shares (0..1) of what was measured within [from, to) seconds; 0 when
  // nothing was measured there.
  double fastTransitionShare(double from, double to) const;
  double lockedHoldShare(double from, double to) const;  // by held time
  double formantFollowShare(double from, double to) const;
};

// `signal` at analysis::kAnalysisRate. Transitions and holds are marked
// fast and locked by the default thresholds.
VocalEvidence gatherVocalEvidence(const analysis::MonoSignal& signal);

// Marks each transition fast and each hold locked by `thresholds`; what was
// measured stays as it is.
void classifyEvidence(VocalEvidence& evidence, const EvidenceThresholds& thresholds);

}  // namespace tessaly::server::forensics
