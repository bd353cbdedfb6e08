/*
 * Turns a stem's notes and the client's session metadata into the figures a dossier reports.
 * computeDossierFacts takes the scorecard and grade from the inspection core, then splitPhrases
 * cuts the scored notes wherever a long gap falls, and summarisePhrase averages drift and vibrato
 * over each phrase. Vibrato comes from contourVibrato, which times how often a pitch contour
 * crosses its own mean. A last pass over the notes counts the analysed ones and collects those
 * flagged by the forensics.
 */
#include "server/reports/DossierFacts.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/export/ReportRules.h"
#include "core/inspection/NoteInspection.h"
#include "core/pitch/PitchLabels.h"

namespace tessaly::server::reports {
namespace {

constexpr std::size_t kMinVibratoPoints = 8;
// Slower swings are drift, not vibrato.
constexpr double kMinVibratoRate = 3.0;

// A missing key and a value of another type both read as empty text, so callers cannot tell them
// from a member that was sent empty.
std::string stringMember(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct VibratoSum {
  double depth = 0.0;
  double rate = 0.0;
  int count = 0;
};

// `notes` must be non-empty and sorted by start: front() and the division by noteCount rely on the
// first, start and driftChange on the second. splitPhrases ensures both.
PhraseStats summarisePhrase(const std::vector<const NoteRecord*>& notes) {
  PhraseStats phrase;
  phrase.start = notes.front()->startTime();
  phrase.noteCount = static_cast<int>(notes.size());
  VibratoSum vibrato;
  double driftSum = 0.0;
  for (const NoteRecord* note : notes) {
    // The latest end wins, not the last note's, because a long early note can outlast those after
    // it.
    phrase.end = std::max(phrase.end, note->startTime() + note->stretchedDuration());
    driftSum += noteDriftCents(*note);
    const auto cents = contourCents(*note);
    if (!cents) continue;
    if (const auto v = contourVibrato(*cents, note->stretchedDuration())) {
      vibrato.depth += v->depth;
      vibrato.rate += v->rate;
      ++vibrato.count;
    }
  }
  phrase.meanDrift = driftSum / phrase.noteCount;
  phrase.driftChange = noteDriftCents(*notes.back()) - noteDriftCents(*notes.front());
  // Divided by the notes that showed vibrato, not by noteCount, so steady notes do not pull the
  // means towards zero.
  if (vibrato.count > 0) {
    phrase.vibratoDepth = vibrato.depth / vibrato.count;
    phrase.vibratoRate = vibrato.rate / vibrato.count;
  }
  return phrase;
}

std::vector<PhraseStats> splitPhrases(const NoteList& notes) {
  std::vector<const NoteRecord*> scored;
  for (const NoteRecord& note : notes)
    if (isScoredNote(note) && note.type() != NoteType::drumHit) scored.push_back(&note);
  std::stable_sort(scored.begin(), scored.end(),
                   [](const NoteRecord* a, const NoteRecord* b) { return a->startTime() < b->startTime(); });
  std::vector<PhraseStats> phrases;
  std::vector<const NoteRecord*> current;
  double currentEnd = 0.0;
  for (const NoteRecord* note : scored) {
    // The gap runs from the latest end so far. After notes at 0-2 s and 0.5-1 s, one starting at
    // 2.3 s leaves a gap of 0.3 s and joins the phrase; a gap of exactly 0.6 s joins too.
    if (!current.empty() && note->startTime() - currentEnd > kPhraseGapSeconds) {
      phrases.push_back(summarisePhrase(current));
      current.clear();
    }
    currentEnd = current.empty() ? note->startTime() + note->stretchedDuration()
                                 : std::max(currentEnd, note->startTime() + note->stretchedDuration());
    current.push_back(note);
  }
  if (!current.empty()) phrases.push_back(summarisePhrase(current));
  return phrases;
}

}  // namespace

SessionFacts sessionFactsFromJson(const Json& meta) {
  SessionFacts facts;
  if (!meta.is_object()) return facts;
  facts.fileName = stringMember(meta, "filename");
  facts.stemKey = stringMember(meta, "stem_target");
  facts.clientVersion = stringMember(meta, "version");
  if (const auto it = meta.find("duration"); it != meta.end() && it->is_number())
    facts.durationSeconds = it->get<double>();
  if (const auto it = meta.find("xray_enabled"); it != meta.end() && it->is_boolean())
    facts.xrayEnabled = it->get<bool>();
  return facts;
}

std::optional<Vibrato> contourVibrato(const std::vector<double>& cents, double durationSeconds) {
  if (cents.size() < kMinVibratoPoints || !(durationSeconds > 0.0)) return std::nullopt;
  const double mean = std::accumulate(cents.begin(), cents.end(), 0.0) / static_cast<double>(cents.size());
  // n points enclose n - 1 steps, as the last point sits at the note's end.
  const double step = durationSeconds / static_cast<double>(cents.size() - 1);
  // Where the contour crosses its mean, interpolated between points.
  std::vector<double> crossings;
  for (std::size_t i = 1; i < cents.size(); ++i) {
    const double a = cents[i - 1] - mean, b = cents[i] - mean;
    // a / (a - b) is the crossing's share of the step: a = -10 and b = 30 give 0.25. The signs
    // differ here, so a - b is never zero.
    if ((a < 0.0) != (b < 0.0)) crossings.push_back((static_cast<double>(i - 1) + a / (a - b)) * step);
  }
  // Two crossings make one swing; three are needed to time one.
  if (crossings.size() < 3 || crossings.back() <= crossings.front()) return std::nullopt;
  // Neighbouring crossings lie half a swing apart: five of them between 0.2 s and 0.6 s make 2
  // swings in 0.4 s, a rate of 5.
  const double rate =
      static_cast<double>(crossings.size() - 1) / 2.0 / (crossings.back() - crossings.front());
  if (rate < kMinVibratoRate) return std::nullopt;
  const auto [low, high] = std::minmax_element(cents.begin(), cents.end());
  return Vibrato{(*high - *low) / 2.0, rate};
}

DossierFacts computeDossierFacts(const SessionFacts& session, const NoteList& notes) {
  DossierFacts facts;
  facts.session = session;
  facts.scorecard = computeScorecard(notes);
  facts.grade = gradeFor(facts.scorecard.averageError);
  facts.phrases = splitPhrases(notes);
  for (const NoteRecord& note : notes) {
    if (!note.json().is_object() || note.isDeleted()) continue;
    if (!inspectorWorkingValues(note).forensicsAnalyzed) continue;
    ++facts.analysedNotes;
    // A note without a likely correction still counts in analysedNotes. The name comes from the
    // pitch with its semitone shift, rounded; the cents shift is left out.
    if (const auto p = likelyCorrectedProbability(note))
      facts.flagged.push_back(
          {note.startTime(), noteName(roundHalfAway(note.actualMidi() + note.semitoneShift())), *p});
  }
  std::stable_sort(facts.flagged.begin(), facts.flagged.end(),
                   [](const FlaggedNote& a, const FlaggedNote& b) { return a.start < b.start; });
  return facts;
}

}  // namespace tessaly::server::reports
