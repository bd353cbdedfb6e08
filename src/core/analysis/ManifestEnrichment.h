#pragma once
// The note manifest sent to the analysis server (X-Ray, rendering, reports):
// copies of the notes with polyphony context added after their own keys.

#include "core/json/Json.h"
#include "core/records/NoteList.h"

namespace tessaly {

// Notes overlap when min(end) − max(start) exceeds this, in seconds.
inline constexpr double kPolyphonicOverlapSeconds = 0.08;

// Returns a JSON array of copies of `notes`, in input order, each with
//  "is_poly": more than one note overlaps it (itself included when it is
//             longer than the threshold),
//  "target_freq": 440 × 2^((actual_midi + semitone_shift + cents_shift/100 − 69) / 12) Hz,
//  "component_count": how many notes overlap it.
// Deleted notes never count as overlapping anything but are enriched too.
// The stored notes are not changed.
Json enrichManifestWithPolyphonicContext(const NoteList& notes);

}  // namespace tessaly
