/*
 * Keeps the display list and its index in step with the stored notes and answers pointer, pitch
 * and loudness questions from them. Queries take candidates from the index, then apply their own
 * end and visibility rules; before the first update they find nothing.
 */
#include "core/timeline/NoteView.h"

#include <algorithm>
#include <vector>

namespace tessaly {

bool NoteView::update(const NoteList& notes) {
  // A list never changed has generation 0, like a new view, so the null check is what makes the
  // first update build.
  if (notes_ && notes.generation() == generation_) return false;
  notes_ = buildDisplayNotes(notes);
  index_ = indexDisplayNotes(*notes_);
  generation_ = notes.generation();
  return true;
}

std::optional<std::size_t> NoteView::at(double time, double pitch, double reach) const {
  if (!notes_) return std::nullopt;
  for (const std::size_t i : index_->sounding(time)) {
    const DisplayNote& note = (*notes_)[i];
    // The index spans reach to the later of the two ends, so the drawn end is tested again here.
    if (note.hidden() || note.type == NoteType::xrayLine || time >= note.drawnEnd) continue;
    const double row = note.shiftedPitch();
    if (pitch - reach <= row && row < pitch + reach) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> NoteView::hitTest(const TimelineGeometry& g, double x, double y) const {
  if (g.zoomX <= 0 || g.zoomY <= 0) return std::nullopt;
  // With maxMidi 84 and zoomY 8, y = 160 is pitch 64 and the reach is (4 + 24) / 8 = 3.5 rows.
  return at(x / g.zoomX, g.maxMidi - y / g.zoomY, (g.zoomY / 2.0 + kHitBandPx) / g.zoomY);
}

std::optional<int> NoteView::soundingRegister(double time) const {
  if (!notes_) return std::nullopt;
  std::vector<int> rows;
  for (const std::size_t i : index_->sounding(time)) {
    const DisplayNote& note = (*notes_)[i];
    if (!note.isDeleted && note.endTime >= time) rows.push_back(note.displayMidi);
  }
  if (rows.empty()) return std::nullopt;
  std::sort(rows.begin(), rows.end());
  // An even count takes the upper middle row: 60 and 64 give 64.
  return rows[rows.size() / 2];
}

double NoteView::synthLevel(double time) const {
  if (!notes_) return 0.0;
  for (const std::size_t i : index_->sounding(time)) {
    const DisplayNote& note = (*notes_)[i];
    if (!note.isDeleted && !note.isMuted && note.drawnEnd >= time) return note.amplitude;
  }
  return 0.0;
}

}  // namespace tessaly
