#pragma once
// Which notes reach a stretch of time, found without looking at every note:
// the notes ordered by start, with the latest end reached by any note up to
// each place in that order. A query finds by binary search the last note
// starting before the stretch ends, then walks back only while some earlier
// note still reaches into the stretch.
//
// Built once per note list (the canvas rebuilds it when the list's
// generation changes); immutable after, so any thread may read it.

#include <cstddef>
#include <vector>

namespace tessaly {

struct NoteSpan {
  double start = 0.0;  // seconds
  double end = 0.0;    // seconds, ≥ start
};

class NoteTimeIndex {
 public:
  NoteTimeIndex() = default;
  // spans[i] is note i's time on the lane.
  explicit NoteTimeIndex(std::vector<NoteSpan> spans);

  std::size_t size() const { return spans_.size(); }
  // The notes whose span meets [t0, t1] (ends included), in note order.
  std::vector<std::size_t> visible(double t0, double t1) const;
  // The notes sounding at `t`: start ≤ t ≤ end.
  std::vector<std::size_t> sounding(double t) const { return visible(t, t); }

 private:
  std::vector<NoteSpan> spans_;
  std::vector<std::size_t> byStart_;  // note indices, by start time
  std::vector<double> starts_;        // spans_[byStart_[k]].start
  std::vector<double> reach_;         // the latest end of byStart_[0..k]
};

}  // namespace tessaly
