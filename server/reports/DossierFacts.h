#pragma once
// What the intonation dossier says about one stem, computed once from its
// notes and the session facts the workstation sends, so that the PDF and the
// Markdown summary carry the same numbers. Pure functions, any thread.
//
// Units: seconds, cents, hertz.

#include <optional>
#include <string>
#include <vector>

#include "core/inspection/Scorecard.h"
#include "core/records/NoteList.h"

namespace tessaly::server::reports {

// The session facts the workstation sends ("session_meta"); absent or
// mistyped members stay empty.
struct SessionFacts {
  std::string fileName;
  std::optional<double> durationSeconds;
  std::string stemKey;
  std::optional<bool> xrayEnabled;
  std::string clientVersion;
};
SessionFacts sessionFactsFromJson(const Json& meta);

// A phrase: scored notes whose gaps stay below kPhraseGapSeconds.
inline constexpr double kPhraseGapSeconds = 0.6;
struct PhraseStats {
  double start = 0.0;
  double end = 0.0;
  int noteCount = 0;
  double meanDrift = 0.0;    // mean signed drift of its notes
  double driftChange = 0.0;  // last note's drift minus the first's
  // Over the notes whose contour is long enough to show vibrato; empty when none.
  std::optional<double> vibratoDepth;  // cents, half the peak-to-peak swing (contourVibrato)
  std::optional<double> vibratoRate;   // swings per second
};

// A note the forensics judge likely pitch-corrected (likelyCorrectedProbability).
struct FlaggedNote {
  double start = 0.0;
  std::string noteName;
  double probability = 0.0;  // 0..1
};

struct DossierFacts {
  SessionFacts session;
  Scorecard scorecard;
  std::string grade;
  std::vector<PhraseStats> phrases;
  int analysedNotes = 0;  // notes whose forensics were analysed
  std::vector<FlaggedNote> flagged;
};

DossierFacts computeDossierFacts(const SessionFacts& session, const NoteList& notes);

// The vibrato of one contour (cents spread evenly over `durationSeconds`,
// first point at the start, last at the end): depth is half its
// peak-to-peak swing, rate the swings per second between its first and last
// mean crossing. Nothing when the contour has fewer than 8 points, fewer
// than three mean crossings, swings slower than 3 per second (drift), or
// the note no length.
struct Vibrato {
  double depth = 0.0;
  double rate = 0.0;
};
std::optional<Vibrato> contourVibrato(const std::vector<double>& cents, double durationSeconds);

}  // namespace tessaly::server::reports
