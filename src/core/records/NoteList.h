#pragma once
// The notes of one stem, and the map of every stem's notes. Both share their
// contents between copies (see CowList and SharedStemMap), so a snapshot of
// the whole session costs one pointer per stem.

#include "core/records/NoteRecord.h"
#include "core/util/CowList.h"
#include "core/util/Result.h"
#include "core/util/SharedStemMap.h"

namespace tessaly {

using NoteList = CowList<NoteRecord>;
using StemNotesMap = SharedStemMap<NoteList>;

// The keys that describe what was measured; edits never change them, so the
// dirty test compares notes without them.
inline constexpr std::string_view kMeasuredNoteKeys[] = {"contour", "xray_cents", "forensics"};

// True when the two lists would serialise to the same JSON text, optionally
// with the measured keys left out of every note. Shared notes compare equal
// without being looked at.
bool sameNoteListText(const NoteList& a, const NoteList& b, bool ignoreMeasuredKeys = false);

Json toJson(const NoteList& notes);
Json toJson(const StemNotesMap& allStemsNotes);

// A JSON array of notes (entries are kept as they are).
Result<NoteList> noteListFromJson(const Json& array);
// A JSON object from stem key to note array.
Result<StemNotesMap> stemNotesMapFromJson(const Json& object);

}  // namespace tessaly
