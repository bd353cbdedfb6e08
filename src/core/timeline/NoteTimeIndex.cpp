/*
 * Answers which spans touch a time range by combining a start-ordered permutation with a running
 * maximum of ends. The constructor prepares both, and queries only read them.
 */
#include "core/timeline/NoteTimeIndex.h"

#include <algorithm>
#include <numeric>

namespace tessaly {

NoteTimeIndex::NoteTimeIndex(std::vector<NoteSpan> spans) : spans_(std::move(spans)) {
  byStart_.resize(spans_.size());
  std::iota(byStart_.begin(), byStart_.end(), std::size_t{0});
  std::stable_sort(byStart_.begin(), byStart_.end(),
                   [&](std::size_t a, std::size_t b) { return spans_[a].start < spans_[b].start; });
  starts_.reserve(spans_.size());
  reach_.reserve(spans_.size());
  for (const std::size_t i : byStart_) {
    starts_.push_back(spans_[i].start);
    // Spans 0–10, 2–3 and 5–6 give a reach of 10, 10, 10. The values never fall, so once one lies
    // before t0 all earlier ones do too and the walk can stop.
    reach_.push_back(std::max(reach_.empty() ? spans_[i].end : reach_.back(), spans_[i].end));
  }
}

std::vector<std::size_t> NoteTimeIndex::visible(double t0, double t1) const {
  std::vector<std::size_t> found;
  // Past `k`, every note starts after the stretch; before it, walk back while
  // anything still reaches t0.
  auto k = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), t1) - starts_.begin());
  while (k > 0 && reach_[k - 1] >= t0) {
    --k;
    // The reach may come from an earlier note, so this note's own end is still checked.
    if (spans_[byStart_[k]].end >= t0) found.push_back(byStart_[k]);
  }
  // The walk collects indices from late to early starts; sorting restores note order, which
  // callers picking the first match rely on.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tessaly
