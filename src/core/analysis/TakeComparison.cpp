/*
 * Reads the server's answer on how two takes line up, moves the target track to match the source
 * and words the outcome for display. The answer is checked before it is returned, so
 * applyTakeAlignment can count on a finite offset and lists of the right kind. That function
 * updates the target's notes, trace, envelope and audio in one go and fills the overlay with both
 * traces.
 */
#include "core/analysis/TakeComparison.h"

#include <cmath>
#include <cstdio>

#include "core/json/FieldReader.h"
#include "core/render/RenderRequest.h"
#include "core/workspace/ScreenRules.h"

namespace tessaly {
namespace {

// A list field of the answer: an empty list when absent or null.
void list(FieldReader& reader, const char* key, Json& target) {
  const Json* value = reader.find(key);
  if (!value) return;
  // The failure is only recorded in the reader; parseTakeAlignmentAnswer looks at it after the
  // fields are read.
  if (!value->is_array()) return reader.fail(key, "a list");
  target = *value;
}

std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

Result<TakeAlignmentAnswer> parseTakeAlignmentAnswer(const Json& answer) {
  if (!answer.is_object()) return Error{"the alignment answer is not an object"};
  TakeAlignmentAnswer parsed;
  FieldReader reader(answer, "the alignment answer");
  reader.number("offset_sec", parsed.offsetSeconds);
  reader.number("confidence_score", parsed.confidence);
  list(reader, "contour_1", parsed.contour1);
  list(reader, "contour_2", parsed.contour2);
  list(reader, "identical_regions", parsed.identicalRegions);
  if (const Json* notes = reader.find("shifted_notes")) {
    auto read = noteListFromJson(*notes);
    if (!read) return Error{read.error()};
    parsed.shiftedNotes = std::move(read).value();
  }
  if (const Json* audio = reader.find("aligned_audio_b64")) {
    if (audio->is_string())
      parsed.alignedAudioBase64 = audio->get<std::string>();
    else
      reader.fail("aligned_audio_b64", "a text");
  }
  if (!reader.ok()) return Error{reader.error()};
  // A NaN or infinite offset would spread to every shifted point and could not be rounded to a
  // step count in shiftEnvelope.
  if (!std::isfinite(parsed.offsetSeconds)) return Error{"the alignment answer has no finite offset"};
  return parsed;
}

ContourTrace shiftTrace(const ContourTrace& trace, double offsetSeconds) {
  ContourTrace shifted = trace;
  for (ContourPoint& point : shifted) point.time += offsetSeconds;
  return shifted;
}

std::vector<double> shiftEnvelope(const std::vector<double>& envelope, double offsetSeconds,
                                  double songDuration) {
  if (envelope.empty() || songDuration <= 0) return envelope;
  const auto length = static_cast<double>(envelope.size());
  // With 1000 values over 100 s, an offset of 0.5 s gives k = 5 and 1005 values; −0.5 s drops the
  // first 5 and leaves 995.
  const long long k = std::llround(offsetSeconds * length / songDuration);
  if (k >= 0) {
    std::vector<double> shifted(static_cast<std::size_t>(k), 0.0);
    shifted.insert(shifted.end(), envelope.begin(), envelope.end());
    return shifted;
  }
  // Checked first, because moving the iterator past the end below would be undefined.
  if (static_cast<std::size_t>(-k) >= envelope.size()) return {};
  return std::vector<double>(envelope.begin() + static_cast<std::ptrdiff_t>(-k), envelope.end());
}

// Notes and audio are replaced by what the answer brings, but the trace and envelope are moved
// from where they stand now, so applying one answer twice would move them twice.
void applyTakeAlignment(TessalyDAWStateBase& s, const AudioChannel& source, const AudioChannel& target,
                        const TakeAlignmentAnswer& answer, SharedBytes alignedAudio) {
  const double offset = answer.offsetSeconds;
  if (answer.shiftedNotes) s.allStemsNotes.set(target.key, *answer.shiftedNotes);
  if (const ContourTrace* trace = s.allStemsContinuousXray.find(target.key)) {
    ContourTrace shifted = shiftTrace(*trace, offset);
    s.dualTraceB = shifted;
    s.allStemsContinuousXray.set(target.key, std::move(shifted));
  } else {
    s.dualTraceB.clear();
  }
  // Looked up only after the target's trace is stored, so no pointer into the map is held across
  // that change.
  const ContourTrace* sourceTrace = s.allStemsContinuousXray.find(source.key);
  s.dualTraceA = sourceTrace ? *sourceTrace : ContourTrace{};
  s.dualContour1 = answer.contour1;
  s.dualContour2 = answer.contour2;
  s.identicalMatchRegions = answer.identicalRegions;
  s.dualLabel1 = source.label;
  s.dualLabel2 = target.label;
  s.isDualContourActive = true;
  // Erased first, so audio with the old timing goes even when the answer brought none.
  s.stemAudioBytes.erase(target.key);
  if (alignedAudio) s.stemAudioBytes.set(target.key, std::move(alignedAudio));
  // A render of the target's edits keeps the timing from before the
  // alignment: the aligned take plays instead, and the edits (moved with the
  // notes) wait to be rendered again.
  s.stemAudioBytes.erase(renderedStemKey(target.key));
  s.cachedStemPaths.erase(renderedStemKey(target.key));
  ChannelState& channel = s.getChannelState(target.key);
  channel.rmsEnvelope = shiftEnvelope(channel.rmsEnvelope, offset, s.songDuration);
}

bool isComparableTrack(const AudioChannel& track) {
  return !isDrumFamilyKey(track.key);
}

bool canCompareTracks(const std::optional<AudioChannel>& source, const std::optional<AudioChannel>& target) {
  // Tracks are told apart by id, not by key; a missing choice on either side gives false.
  return source && target && source->id != target->id;
}

MatchVerdict matchVerdict(double confidence) {
  // Both limits are inclusive: 0.85 gets the first verdict, 0.84 the second, 0.69 the last. NaN
  // fails both tests and gets the last.
  if (confidence >= 0.85)
    return {0xFF64FFDA, "VERDICT: Exceptional alignment. Highly probable double-track or exact take match."};
  if (confidence >= 0.7)
    return {0xFFFFD740, "VERDICT: Moderate correlation. Consistent performance with minor timing variance."};
  return {0xFFFF5252, "VERDICT: Low correlation. Distinct performances or divergent phrasing detected."};
}

std::string summaryOffsetText(double offsetSeconds) {
  // Keeps one decimal, while alignedMessage rounds to whole milliseconds: 0.2504 s reads "250.4
  // ms" here and "250 ms" there.
  return oneDecimal(offsetSeconds * 1000.0) + " ms";
}

std::string summaryConfidenceText(double confidence) {
  return oneDecimal(confidence * 100.0) + "%";
}

std::string summaryRegionsText(int regionCount) {
  return std::to_string(regionCount) + " matched segments";
}

std::string alignedMessage(double offsetSeconds) {
  return "Auto-Aligned! Offset applied: " + std::to_string(std::llround(offsetSeconds * 1000.0)) + " ms.";
}

}  // namespace tessaly
