// The record readers on any JSON value: note lists and every note accessor,
// the notes and traces maps of all stems, mixer states, contour points and
// markers. A record read back from what it wrote must equal itself.
//
// The text is parsed with the untrusted-JSON parser, as the readers only ever
// see values that a document reader has parsed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "core/json/UntrustedJson.h"
#include "core/records/ChannelState.h"
#include "core/records/ContourPoint.h"
#include "core/records/NoteList.h"
#include "core/records/SessionRecords.h"

namespace {

using namespace tessaly;

// Every accessor, then every writer, of one note.
void exerciseNote(NoteRecord note) {
  volatile double sink = note.startTime() + note.endTime() + note.actualMidi() + note.timeRatio() +
                         note.vibratoScale() + note.driftScale() + note.amplitude() +
                         note.stretchedDuration() + note.semitoneShift() + note.centsShift();
  sink = sink + note.displayMidi().value_or(0) + note.xrayCents().value_or(0.0);
  sink = sink + static_cast<int>(note.type()) + note.isMuted() + note.isDeleted();
  sink = sink + (note.contour() != nullptr) + (note.forensics() != nullptr);
  (void)sink;
  note.setSemitoneShift(note.semitoneShift());
  note.setCentsShift(note.centsShift());
  note.setDisplayMidi(note.displayMidi().value_or(60));
  note.setTimeRatio(note.timeRatio());
  note.setMuted(!note.isMuted());
  note.setDeleted(note.isDeleted());
  fuzz::check(note.json().is_object(), "a written note is not an object");
}

void readNotes(const Json& value) {
  if (auto notes = noteListFromJson(value)) {
    for (const NoteRecord& note : *notes) exerciseNote(note);
    const auto again = noteListFromJson(toJson(*notes));
    fuzz::check(again.ok() && sameNoteListText(*again, *notes), "a note list does not read back");
  }
  if (auto map = stemNotesMapFromJson(value)) {
    const auto again = stemNotesMapFromJson(toJson(*map));
    fuzz::check(again.ok(), "a notes map does not read back");
  }
}

void readTraces(const Json& value) {
  if (auto point = contourPointFromJson(value)) {
    const auto again = contourPointFromJson(toJson(*point));
    fuzz::check(again.ok() && *again == *point, "a contour point does not read back");
  }
  if (auto trace = contourTraceFromJson(value)) {
    const auto again = contourTraceFromJson(toJson(*trace));
    fuzz::check(again.ok() && *again == *trace, "a pitch trace does not read back");
  }
  if (auto map = stemTracesMapFromJson(value)) {
    const auto again = stemTracesMapFromJson(toJson(*map));
    fuzz::check(again.ok(), "a traces map does not read back");
  }
}

void readMixerAndMarker(const Json& value) {
  if (auto state = channelStateFromJson(value)) {
    const auto again = channelStateFromJson(toJson(*state));
    fuzz::check(again.ok() && *again == *state, "a mixer state does not read back");
  }
  if (auto marker = timelineMarkerFromJson(value)) {
    const auto again = timelineMarkerFromJson(toJson(*marker));
    fuzz::check(again.ok() && *again == *marker, "a marker does not read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parseUntrustedJson<Json>(text);
  if (!parsed.ok()) return 0;
  readNotes(parsed.value);
  readTraces(parsed.value);
  readMixerAndMarker(parsed.value);
  // Entries of a list are records too (a trace holds points, a list notes).
  if (parsed.value.is_array() || parsed.value.is_object())
    for (const Json& entry : parsed.value) {
      readTraces(entry);
      readMixerAndMarker(entry);
    }
  return 0;
}
