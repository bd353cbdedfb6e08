#pragma once
// High-resolution pitch detail for the notes of a manifest, read from a
// stem's pitch track. Pure, any thread.
//
// Per note (matched to the track by its start and end times):
//  "contour"    40 samples evenly from start to end, in cents relative to
//               round(actual_midi); a sample without a voiced frame nearby
//               repeats its neighbour.
//  "xray_cents" the median of the note's voiced frames in those cents.
//  "forensics"  {"is_analyzed", "tuning_probability", "std_deviation"}:
//     std_deviation is the spread (cents) of the note's steady middle (its
//     first and last 15 % cut off) around its median. Machine-corrected
//     pitch is flat and snaps to it: the probability is
//       steadiness × (0.5 + 0.5 × snap)
//     with steadiness = clamp((20 − std_deviation) / 16, 0, 1) (1 at 4
//     cents or less, 0 at 20 and more) and snap = clamp(1 − settle / 0.08 s,
//     0, 1), settle being the time from the note's start until the pitch
//     stays within 15 cents of the median.
// Every other key of a manifest note (edits included) is kept; the keys the
// client adds only for sending ("is_poly", "target_freq",
// "component_count") are dropped.

#include <nlohmann/json.hpp>

#include "server/analysis/PitchTracker.h"

namespace tessaly::server::analysis {

inline constexpr int kContourPoints = 40;

struct XRayResult {
  nlohmann::ordered_json notes;           // the manifest's notes with their detail
  nlohmann::ordered_json continuousXray;  // [time, midi] per voiced frame
};

// `manifest` must be a JSON array; entries that are not objects are kept as they are.
XRayResult xrayNotes(const nlohmann::ordered_json& manifest, const PitchTrack& track);

}  // namespace tessaly::server::analysis
