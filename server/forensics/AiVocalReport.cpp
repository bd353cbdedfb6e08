/*
 * Turns uploaded audio into the JSON answer of an inspection. answerAiVocalParts decodes the
 * parts, sums them into one signal and passes it to inspectVocal, which gathers the evidence and
 * leaves marking and scoring to scoreEvidence. The waveform is drawn from the mixed signal, events
 * and heatmap from the marked evidence, so classifyEvidence has to run before either of those two
 * is built.
 */
#include "server/forensics/AiVocalReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/pitch/PitchLabels.h"

namespace tessaly::server::forensics {
namespace {

using Json = nlohmann::ordered_json;

double rounded(double value, double unit) {
  return std::round(value / unit) * unit;
}

// The arguments are passed as doubles whatever the pattern says, so it may hold only
// floating-point conversions, three at most. Text beyond 159 characters is cut.
std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

Json waveformOf(const analysis::MonoSignal& signal) {
  Json peaks = Json::array();
  const std::size_t n = signal.samples.size();
  if (n == 0) return peaks;
  // A signal with fewer samples than columns gets one column per sample, so no column is empty.
  const std::size_t columns = std::min<std::size_t>(kWaveformColumns, n);
  std::vector<double> values(columns, 0.0);
  for (std::size_t c = 0; c < columns; ++c) {
    // Multiplying before dividing spreads the remainder and leaves no gaps: with 2,500 samples in
    // 1,000 columns, column 0 takes samples 0 and 1, column 1 takes 2 to 4.
    const std::size_t begin = c * n / columns, end = (c + 1) * n / columns;
    for (std::size_t i = begin; i < end; ++i)
      values[c] = std::max(values[c], std::abs(double{signal.samples[i]}));
  }
  const double loudest = *std::max_element(values.begin(), values.end());
  for (double v : values) peaks.push_back(loudest > 0.0 ? rounded(v / loudest, 0.001) : 0.0);
  return peaks;
}

Json event(double time, const char* severity, const char* name, const std::string& detail, const char* key) {
  return {{"timestamp_sec", rounded(time, 0.01)},
          {"severity", severity},
          {"metric_name", name},
          {"detail", detail},
          {"metric_key", key}};
}

Json eventsOf(const VocalEvidence& evidence) {
  std::vector<Json> events;
  for (const SlewTransition& t : evidence.transitions) {
    if (!t.fast) continue;
    events.push_back(event(
        t.time, t.transitSeconds <= 0.010 ? "high" : "medium", "Instant pitch jump",
        format("%.1f semitones ", std::abs(t.semitones)) + (t.semitones > 0 ? "up" : "down") +
            format(" in %.0f ms; a sung note change takes tens of milliseconds.", t.transitSeconds * 1000.0),
        "pitch_slew"));
  }
  for (const GridHold& h : evidence.holds) {
    if (!h.locked) continue;
    // Both limits must hold: 1.5 cents of wobble at an offset of −2 is high, the same wobble at −4
    // only medium.
    const bool exact = h.wobbleCents <= 2.0 && std::abs(h.offsetCents) <= 3.0;
    events.push_back(
        event(h.start, exact ? "high" : "medium", "Pitch locked to the grid",
              format("%.2f s held %.1f cents from ", h.end - h.start, std::abs(h.offsetCents)) +
                  noteName(static_cast<int>(h.gridMidi)) +
                  format(" with %.1f cents of wobble; a held sung note wanders more.", h.wobbleCents),
              "grid_lock"));
  }
  for (const FormantMove& m : evidence.formantMoves) {
    if (!m.followsPitch) continue;
    events.push_back(
        event(m.time, m.matchGain >= 0.15 ? "high" : "medium", "Formants moved with the pitch",
              format("The vocal envelope slid %+.1f semitones as the pitch stepped %+.1f; a voice "
                     "keeps its formants.",
                     m.envelopeSemitones, m.pitchSemitones),
              "formant_decoupling"));
  }
  // Times are compared as already rounded to 0.01 s, so 1.231 and 1.234 tie; the stable sort then
  // keeps jumps before holds before formant moves.
  std::stable_sort(events.begin(), events.end(), [](const Json& a, const Json& b) {
    return a["timestamp_sec"].get<double>() < b["timestamp_sec"].get<double>();
  });
  // Cutting after the sort keeps the earliest events, whatever their severity.
  if (events.size() > kMaxEvents) events.resize(kMaxEvents);
  Json list = Json::array();
  for (Json& e : events) list.push_back(std::move(e));
  return list;
}

// The local score of each window: the model on the window's own shares;
// 0 where nothing was measured.
Json heatmapOf(const VocalEvidence& evidence, const DetectorWeights& weights) {
  Json map = Json::array();
  if (evidence.duration <= 0.0) return map;
  double last = 0.0;
  // Audio of 2.5 s gives windows at 0, 1 and 2; the closing entry at 2.5 repeats the score of
  // window 2.
  for (double from = 0.0; from < evidence.duration; from += kHeatmapWindowSeconds) {
    const double to = from + kHeatmapWindowSeconds;
    // A transition or formant move belongs to the one window holding its time, while a hold counts
    // in each window it overlaps: one from 0.8 to 2.1 s touches windows 0, 1 and 2.
    const bool measured =
        std::any_of(evidence.transitions.begin(), evidence.transitions.end(),
                    [&](const SlewTransition& t) { return t.time >= from && t.time < to; }) ||
        std::any_of(evidence.holds.begin(), evidence.holds.end(),
                    [&](const GridHold& h) { return h.start < to && h.end > from; }) ||
        std::any_of(evidence.formantMoves.begin(), evidence.formantMoves.end(),
                    [&](const FormantMove& m) { return m.time >= from && m.time < to; });
    const DetectorFeatures local{evidence.fastTransitionShare(from, to), evidence.lockedHoldShare(from, to),
                                 evidence.formantFollowShare(from, to)};
    // Even with all shares at zero the model returns the bias, about 0.018 by default, so an
    // unmeasured window is set to 0 explicitly.
    last = measured ? aiProbabilityScore(weights, local) / 100.0 : 0.0;
    map.push_back({{"time", rounded(from, 0.001)}, {"score", rounded(last, 0.001)}});
  }
  map.push_back({{"time", rounded(evidence.duration, 0.001)}, {"score", rounded(last, 0.001)}});
  return map;
}

}  // namespace

VocalInspection inspectVocal(const analysis::MonoSignal& signal, const DetectorWeights& weights) {
  return scoreEvidence(gatherVocalEvidence(signal), weights);
}

// Takes the evidence by value: the marks land on this copy, and a caller can score the same
// evidence again under other weights.
VocalInspection scoreEvidence(VocalEvidence evidence, const DetectorWeights& weights) {
  VocalInspection inspection;
  classifyEvidence(evidence, weights.thresholds);
  inspection.evidence = std::move(evidence);
  // One second past the duration, so the whole-take range also covers evidence lying at the very
  // end.
  const double end = inspection.evidence.duration + 1.0;
  inspection.features = {inspection.evidence.fastTransitionShare(0.0, end),
                         inspection.evidence.lockedHoldShare(0.0, end),
                         inspection.evidence.formantFollowShare(0.0, end)};
  // Counts evidence whether marked or not: a take with only slow transitions is measured and gets
  // the model's low score, not 0.
  inspection.measured = !inspection.evidence.transitions.empty() || !inspection.evidence.holds.empty() ||
                        !inspection.evidence.formantMoves.empty();
  // Audio without sung notes (drums, silence) shows nothing to score.
  inspection.score = inspection.measured ? aiProbabilityScore(weights, inspection.features) : 0.0;
  return inspection;
}

Result<Json> answerAiVocalParts(const std::vector<VocalPart>& parts, const DetectorWeights& weights) {
  if (parts.empty()) return Error{"No audio was sent (field \"files\")."};
  analysis::MonoSignal mix;
  int sampleRate = 0;
  std::string names;
  for (const VocalPart& part : parts) {
    const std::string what = "The file \"" + part.fileName + "\"";
    int rate = 0;
    auto decoded =
        analysis::decodeMonoBytes(part.bytes, analysis::kAnalysisRate, kMaxInspectionSeconds, what, &rate);
    if (!decoded) return Error{decoded.error()};
    // The mix grows to the longest part, and all parts start at time 0: 10 s and 12 s give a 12 s
    // mix.
    if (decoded->samples.size() > mix.samples.size()) mix.samples.resize(decoded->samples.size(), 0.0f);
    // A plain sum without averaging, so the mix may exceed 1.0; waveformOf scales by the loudest
    // column anyway.
    for (std::size_t i = 0; i < decoded->samples.size(); ++i) mix.samples[i] += decoded->samples[i];
    sampleRate = std::max(sampleRate, rate);
    names += (names.empty() ? "" : ", ") + part.fileName;
  }
  const VocalInspection inspection = inspectVocal(mix, weights);
  Json answer;
  answer["file_info"] = {
      {"filename", names}, {"duration_sec", rounded(mix.duration(), 0.01)}, {"sample_rate", sampleRate}};
  // The verdict uses the unrounded score: 74.96 is sent as 75.0 but is still worded as below 75.
  answer["summary"] = {{"ai_probability_score", rounded(inspection.score, 0.1)},
                       {"verdict", verdictFor(inspection.score)},
                       {"features",
                        {{"pitch_slew", rounded(inspection.features.pitchSlew, 0.001)},
                         {"grid_lock", rounded(inspection.features.gridLock, 0.001)},
                         {"formant_decoupling", rounded(inspection.features.formantDecoupling, 0.001)}}}};
  answer["waveform"] = waveformOf(mix);
  answer["events"] = eventsOf(inspection.evidence);
  answer["heatmap"] = heatmapOf(inspection.evidence, weights);
  return answer;
}

}  // namespace tessaly::server::forensics
