/*
 * Compares note lists and converts them, alone or grouped by stem, to and from JSON. Notes pass
 * through as the JSON they hold, so keys that NoteRecord has no accessor for survive a round trip.
 */
#include "core/records/NoteList.h"

namespace tessaly {

bool sameNoteListText(const NoteList& a, const NoteList& b, bool ignoreMeasuredKeys) {
  // Notes are compared position by position, so the same notes in another order count as
  // different.
  if (a.size() != b.size()) return false;
  const std::span<const std::string_view> ignored = ignoreMeasuredKeys
                                                        ? std::span<const std::string_view>(kMeasuredNoteKeys)
                                                        : std::span<const std::string_view>();
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only a shortcut: notes that are not shared may still have equal text and go on to the full
    // comparison.
    if (a.sharesItem(i, b, i)) continue;
    if (!sameJsonText(a[i].json(), b[i].json(), ignored)) return false;
  }
  return true;
}

Json toJson(const NoteList& notes) {
  Json array = Json::array();
  for (const NoteRecord& note : notes) array.push_back(note.json());
  return array;
}

Json toJson(const StemNotesMap& allStemsNotes) {
  Json object = Json::object();
  allStemsNotes.forEach([&](const std::string& key, const NoteList& notes) { object[key] = toJson(notes); });
  return object;
}

Result<NoteList> noteListFromJson(const Json& array) {
  if (!array.is_array()) return Error{"a note list must be a JSON array"};
  NoteList notes;
  notes.reserve(array.size());
  // No entry can fail, since a NoteRecord wraps any JSON value; the only error is an input that is
  // not an array.
  for (const Json& entry : array) notes.push_back(NoteRecord(entry));
  return notes;
}

Result<StemNotesMap> stemNotesMapFromJson(const Json& object) {
  if (!object.is_object()) return Error{"the notes of all stems must be a JSON object"};
  StemNotesMap map;
  for (const auto& [key, value] : object.items()) {
    auto notes = noteListFromJson(value);
    if (!notes) return Error{"notes of stem \"" + key + "\": " + notes.error()};
    map.set(key, std::move(notes).value());
  }
  return map;
}

}  // namespace tessaly
