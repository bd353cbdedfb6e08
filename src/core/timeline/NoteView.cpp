#include "core/timeline/NoteView.h"

#include <algorithm>
#include <vector>

namespace tessaly {

bool NoteView::update(const NoteList& notes) {
  if (notes_ && notes.generation() == generation_) return false;
  notes_ = buildDisplayNotes(notes);
  index_ = indexDisplayNotes(*notes_);
  generation_ = notes.generation();
  return true;
}

std::optional<std::size_t> NoteView::hitTest(const TimelineGeometry& g, double x, double y) const {
  if (!notes_ || g.zoomX <= 0) return std::nullopt;
  // The notes near x's time; the pixel test below decides, as the lane draws.
  const double time = x / g.zoomX;
  const double slack = 1e-9 * std::max(1.0, std::abs(time));
  for (const std::size_t i : index_->visible(time - slack, time + slack)) {
    const DisplayNote& note = (*notes_)[i];
    if (note.hidden() || note.type == NoteType::xrayLine) continue;
    const double x1 = note.startTime * g.zoomX;
    const double x2 = note.drawnEnd * g.zoomX;
    const double top = g.rowTop(note.shiftedPitch());
    const double reach = g.zoomY / 2.0 + kHitBandPx;
    if (x1 <= x && x < x2 && top - reach <= y && y < top + reach) return i;
  }
  return std::nullopt;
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
