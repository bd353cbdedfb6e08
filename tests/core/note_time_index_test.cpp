// The time index finds exactly the notes a scan of every note finds.

#include <gtest/gtest.h>

#include <random>

#include "core/timeline/NoteTimeIndex.h"

namespace tessaly {
namespace {

std::vector<std::size_t> scanned(const std::vector<NoteSpan>& spans, double t0, double t1) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (spans[i].start <= t1 && spans[i].end >= t0) found.push_back(i);
  return found;
}

// Random songs: short notes, a few long ones, equal starts, notes of no
// length, out of order; queries of every width, points, and bounds that
// fall exactly on note ends.
TEST(NoteTimeIndex, FindsWhatAScanOfEveryNoteFinds) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> time(0, 60);
  std::uniform_real_distribution<double> length(0, 0.5);
  for (int song = 0; song < 20; ++song) {
    std::vector<NoteSpan> spans;
    for (int i = 0; i < 300; ++i) {
      const double start = i % 37 == 0 ? 10.0 : std::round(time(random) * 4) / 4;
      const double end = start + (i % 53 == 0 ? 20.0 : i % 11 == 0 ? 0.0 : length(random));
      spans.push_back({start, end});
    }
    const NoteTimeIndex index(spans);
    for (int q = 0; q < 200; ++q) {
      const double t0 = q % 4 == 0 ? spans[q % spans.size()].end : time(random);
      const double t1 = q % 3 == 0 ? t0 : t0 + length(random) * 20;
      ASSERT_EQ(index.visible(t0, t1), scanned(spans, t0, t1)) << song << " " << t0 << ".." << t1;
    }
    EXPECT_EQ(index.sounding(10.0), scanned(spans, 10.0, 10.0));
  }
}

TEST(NoteTimeIndex, AnEmptyListFindsNothing) {
  EXPECT_TRUE(NoteTimeIndex().visible(0, 100).empty());
  EXPECT_TRUE(NoteTimeIndex({{1, 2}}).visible(2.5, 3).empty());
}

}  // namespace
}  // namespace tessaly
