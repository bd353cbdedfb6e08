#pragma once
// The rules of comparing two takes: reading the server's alignment answer,
// applying it to the target track, the verdict on how alike the takes are
// and the texts that report it. Pure functions of the session.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/Json.h"
#include "core/records/ContourPoint.h"
#include "core/records/NoteList.h"
#include "core/records/SessionRecords.h"
#include "core/util/Result.h"
#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {

// A finished alignment as the server answers it (absent keys take their
// defaults; keys of the wrong type are an error).
struct TakeAlignmentAnswer {
  double offsetSeconds = 0.0;                     // "offset_sec": moves the target onto the source
  double confidence = 0.0;                        // "confidence_score", 0..1
  std::optional<NoteList> shiftedNotes;           // "shifted_notes"
  Json contour1 = Json::array();                  // "contour_1"
  Json contour2 = Json::array();                  // "contour_2"
  Json identicalRegions = Json::array();          // "identical_regions": [{"start", "end"}] seconds
  std::optional<std::string> alignedAudioBase64;  // "aligned_audio_b64" (OGG Vorbis)
};
Result<TakeAlignmentAnswer> parseTakeAlignmentAnswer(const Json& answer);

// Every point moved later by `offsetSeconds` (earlier when negative).
ContourTrace shiftTrace(const ContourTrace& trace, double offsetSeconds);

// A meter envelope spanning `songDuration` seconds moved by `offsetSeconds`:
// k = round(offset × length / duration) zeros in front when k > 0, the
// first |k| values dropped when k < 0 (none left when |k| ≥ length). An
// empty envelope or a duration ≤ 0 stays as it is.
std::vector<double> shiftEnvelope(const std::vector<double>& envelope, double offsetSeconds,
                                  double songDuration);

// Applies an alignment of `target` to `source` to the session: the target's
// notes (when the answer has them), trace and meter envelope move by the
// offset; the two traces become the overlay's, with the contours, the
// identical regions and the labels; the overlay goes on; the target's audio
// in memory becomes `alignedAudio` (removed when there is none), and its
// rendered version, timed as before, is let go. Its voice, undo step,
// reload and dirty mark are the caller's.
void applyTakeAlignment(TessalyDAWStateBase& s, const AudioChannel& source, const AudioChannel& target,
                        const TakeAlignmentAnswer& answer, SharedBytes alignedAudio);

// The tracks a comparison may use: every track but the drum kit's.
bool isComparableTrack(const AudioChannel& track);
// "Compare Contours" may be pressed: both chosen, and two different tracks.
bool canCompareTracks(const std::optional<AudioChannel>& source, const std::optional<AudioChannel>& target);

// The verdict of the match summary by confidence.
struct MatchVerdict {
  std::uint32_t color = 0;  // ARGB
  std::string text;
};
MatchVerdict matchVerdict(double confidence);

// The match summary's values: "250.0 ms", "91.3%", "3 matched segments".
std::string summaryOffsetText(double offsetSeconds);
std::string summaryConfidenceText(double confidence);
std::string summaryRegionsText(int regionCount);
// The message after an alignment: "Auto-Aligned! Offset applied: 250 ms.".
std::string alignedMessage(double offsetSeconds);

}  // namespace tessaly
