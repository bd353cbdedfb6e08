/*
 * Copies a manifest's notes and adds pitch detail measured on a pitch track. Drum hits and entries
 * that are not objects pass through as they came; for the others addDetail gathers the voiced
 * frames between start and end, takes their median and passes it on to the forensics. The cents
 * values of a note share one reference, its rounded pitch. The track's voiced frames are also
 * listed on their own, whether or not a note covers them.
 */
#include "server/analysis/XRay.h"

#include <algorithm>
#include <cmath>

namespace tessaly::server::analysis {
namespace {

double numberOr(const nlohmann::ordered_json& note, const char* key, double fallback) {
  const auto it = note.find(key);
  return it != note.end() && it->is_number() ? it->get<double>() : fallback;
}

// Needs at least one value, which addDetail checks before calling. An even count gives the upper
// of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

struct VoicedStretch {
  std::vector<double> times;
  std::vector<double> cents;
};

VoicedStretch voicedFrames(const PitchTrack& track, double start, double end, double reference) {
  VoicedStretch stretch;
  if (track.hopSeconds <= 0.0) return stretch;
  // Jumps to the first frame at or after start, which relies on frame t lying at t × hopSeconds:
  // start 0.995 with a hop of 0.01 begins at frame 100.
  const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil(start / track.hopSeconds)));
  for (std::size_t t = first; t < track.frames.size() && track.frames[t].time < end; ++t) {
    if (!track.frames[t].voiced) continue;
    stretch.times.push_back(track.frames[t].time);
    stretch.cents.push_back((track.frames[t].midi - reference) * 100.0);
  }
  return stretch;
}

nlohmann::ordered_json contourOf(const PitchTrack& track, double start, double end, double reference,
                                 double fallback) {
  nlohmann::ordered_json contour = nlohmann::ordered_json::array();
  // Points before the first voiced sample take the fallback, the note's first voiced frame, so the
  // contour has no gaps.
  double last = fallback;
  for (int i = 0; i < kContourPoints; ++i) {
    const double time = start + (end - start) * i / (kContourPoints - 1);
    const double midi = track.midiAt(time, 4);
    if (!std::isnan(midi)) last = (midi - reference) * 100.0;
    contour.push_back(last);
  }
  return contour;
}

nlohmann::ordered_json forensicsOf(const VoicedStretch& stretch, double start, double end,
                                   double medianCents) {
  nlohmann::ordered_json forensics;
  const double length = end - start;
  std::vector<double> middle;
  for (std::size_t i = 0; i < stretch.times.size(); ++i)
    if (stretch.times[i] >= start + 0.15 * length && stretch.times[i] <= end - 0.15 * length)
      middle.push_back(stretch.cents[i] - medianCents);
  if (middle.empty()) middle.push_back(0.0);
  double sumSquares = 0.0;
  for (double d : middle) sumSquares += d * d;
  const double spread = std::sqrt(sumSquares / static_cast<double>(middle.size()));
  double settle = length;
  // Walks back from the end, so settle becomes the earliest time from which the voiced frames all
  // stay near the median. If the last one is already too far off, settle remains the whole length.
  for (std::size_t i = stretch.times.size(); i-- > 0;) {
    if (std::abs(stretch.cents[i] - medianCents) > 15.0) break;
    settle = stretch.times[i] - start;
  }
  // A spread of 8 cents gives a steadiness of 0.75; settling after 0.02 s gives a snap of 0.75,
  // and the probability is 0.75 × 0.875, about 0.66.
  const double steadiness = std::clamp((20.0 - spread) / 16.0, 0.0, 1.0);
  const double snap = std::clamp(1.0 - settle / 0.08, 0.0, 1.0);
  forensics["is_analyzed"] = true;
  forensics["tuning_probability"] = steadiness * (0.5 + 0.5 * snap);
  forensics["std_deviation"] = spread;
  return forensics;
}

void addDetail(nlohmann::ordered_json& note, const PitchTrack& track) {
  for (const char* key : {"is_poly", "target_freq", "component_count"}) note.erase(key);
  const double start = numberOr(note, "start_time", 0.0);
  const double end = numberOr(note, "end_time", 0.0);
  const double reference = std::round(numberOr(note, "actual_midi", 60.0));
  const VoicedStretch stretch = voicedFrames(track, start, end, reference);
  // The same keys are written with neutral values, and is_analyzed tells these zeros from measured
  // ones.
  if (end <= start || stretch.cents.empty()) {
    note["contour"] = nlohmann::ordered_json::array();
    note["xray_cents"] = 0.0;
    note["forensics"] = {{"is_analyzed", false}, {"tuning_probability", 0.0}, {"std_deviation", 0.0}};
    return;
  }
  const double medianCents = median(stretch.cents);
  note["contour"] = contourOf(track, start, end, reference, stretch.cents.front());
  note["xray_cents"] = medianCents;
  note["forensics"] = forensicsOf(stretch, start, end, medianCents);
}

}  // namespace

XRayResult xrayNotes(const nlohmann::ordered_json& manifest, const PitchTrack& track) {
  XRayResult result;
  result.notes = nlohmann::ordered_json::array();
  for (const auto& entry : manifest) {
    nlohmann::ordered_json note = entry;
    if (note.is_object() && note.value("type", "") != "drum_hit") addDetail(note, track);
    result.notes.push_back(std::move(note));
  }
  result.continuousXray = nlohmann::ordered_json::array();
  for (const auto& frame : track.frames)
    if (frame.voiced) result.continuousXray.push_back({frame.time, frame.midi});
  return result;
}

}  // namespace tessaly::server::analysis
