/*
 * Picks the notes a pitch graph shows and the semitone rows it needs, with isDrawnNote as the
 * filter for both.
 */
#include "server/reports/PitchGraphLayout.h"

#include <algorithm>
#include <cmath>

#include "core/pitch/PitchLabels.h"

namespace tessaly::server::reports {
namespace {

constexpr int kMarginRows = 2;
constexpr int kMinRows = 24;

}  // namespace

bool isDrawnNote(const NoteRecord& note) {
  return note.json().is_object() && !note.isDeleted() && note.type() != NoteType::xrayLine &&
         std::isfinite(note.startTime()) && std::isfinite(note.stretchedDuration()) &&
         std::isfinite(note.actualMidi());
}

void fitRows(PitchGraphLayout& layout, const NoteList& notes) {
  int low = 127, high = 0;
  for (const NoteRecord& note : notes) {
    if (!isDrawnNote(note)) continue;
    const int row = std::clamp(displayMidiFor(note), 0, 127);
    low = std::min(low, row);
    high = std::max(high, row);
  }
  // With no drawn note, low is still 127 and high 0, so the rows centre on 60.
  if (low > high) low = high = 60;
  low -= kMarginRows;
  high += kMarginRows;
  // A lone note at 60 starts as rows 58 to 62 and grows on both sides to 48 to 72.
  while (high - low + 1 < kMinRows) {
    --low;
    ++high;
  }
  layout.lowMidi = std::max(0, low);
  layout.highMidi = std::min(127, high);
}

}  // namespace tessaly::server::reports
