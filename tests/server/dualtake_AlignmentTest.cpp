// Aligning generated takes whose relation is known: the same take delayed,
// the same melody sung again, an unrelated melody.

#include <gtest/gtest.h>

#include "server/analysis/Signal.h"
#include "server/dualtake/SyntheticTakes.h"
#include "server/dualtake/TakeAlignment.h"

namespace tessaly::server::dualtake {
namespace {

// Synthesises sung takes, reduces each to its features and checks the offset, confidence and
// identical passages that the alignment reports against the source take. The melody and the
// source's features are built once, on first use, and shared unchanged by the tests. The offset is
// the shift that brings the target back onto the source, so a target delayed by 1 s must give -1
// s.
constexpr int kRate = 44100;
constexpr double kSeconds = 14.0;

std::vector<float> sing(const std::vector<analysis::SungNote>& notes, std::uint32_t seed = 1) {
  analysis::VoiceOptions options;
  options.noiseSnrDb = 35.0;
  options.seed = seed;
  return analysis::singNotes(notes, kSeconds, options);
}

// Each take is mixed down to the analysis rate before it is described, so source and targets have
// features on the same footing.
TakeFeatures describe(const std::vector<float>& samples) {
  audio::DecodedAudio audio{samples, 1, kRate};
  return describeTake(analysis::mixDownTo(audio, analysis::kAnalysisRate));
}

// The melody starts late enough that a take moved 2.5 s earlier keeps it whole.
const std::vector<analysis::SungNote>& melody() {
  static const auto notes = generatedMelody(7, 16, 3.0);
  return notes;
}

const TakeFeatures& source() {
  static const TakeFeatures take = describe(sing(melody()));
  return take;
}

TEST(TakeAlignment, FindsTheDelayOfTheSameTakeToWithinMilliseconds) {
  const auto samples = sing(melody());
  for (const double delay : {-2.5, 0.0, 0.0123, 1.0, 7.3}) {
    SCOPED_TRACE(delay);
    // The delay is rounded to whole frames, and the check uses those frames: 0.0123 s is 542.43
    // frames, so 542 frames or about 0.01229 s is expected.
    const auto frames = static_cast<std::int64_t>(std::llround(delay * kRate));
    const TakeFeatures target = describe(delayedBy(samples, frames, samples.size()));
    const TakeAlignment alignment = alignTakes(source(), target);
    EXPECT_NEAR(alignment.offsetSeconds, -static_cast<double>(frames) / kRate, 0.005);
    EXPECT_GE(alignment.confidence, 0.85);
    // Every sung phrase (four notes, about two seconds) is one identical passage.
    ASSERT_FALSE(alignment.identicalRegions.empty());
    double covered = 0.0;
    for (const TimeSpan& r : alignment.identicalRegions) {
      EXPECT_GE(r.end - r.start, 1.0);
      covered += r.end - r.start;
    }
    // Only notes that survive whole are counted, since the target keeps the source's length. With
    // a delay of 7.3 s, a note ending after 6.7 s in the source runs past the 14 s and is left
    // out.
    double sung = 0.0;
    for (const auto& note : melody())
      if (note.start + delay >= 0 && note.end + delay <= kSeconds) sung += note.end - note.start;
    EXPECT_GT(covered, 0.8 * sung);
  }
}

TEST(TakeAlignment, ADoubleTrackAlignsClosely_AndIsNotCalledIdentical) {
  const auto notes = doubleTrackOf(melody(), 11);
  const auto sungAgain = sing(notes, 2);
  const auto frames = static_cast<std::int64_t>(0.8 * kRate);
  const TakeFeatures target = describe(delayedBy(sungAgain, frames, sungAgain.size()));
  const TakeAlignment alignment = alignTakes(source(), target);
  // The best single shift of a re-sung take is the delay plus its mean lateness.
  double lateness = 0.0;
  // Notes are paired by index, so the double track must keep the melody's notes in number and
  // order. A mean lateness of 0.01 s would make the expected offset -0.81 s.
  for (std::size_t i = 0; i < notes.size(); ++i) lateness += notes[i].start - melody()[i].start;
  lateness /= static_cast<double>(notes.size());
  EXPECT_NEAR(alignment.offsetSeconds, -(0.8 + lateness), 0.02);
  EXPECT_GE(alignment.confidence, 0.7);
  double identical = 0.0;
  for (const TimeSpan& r : alignment.identicalRegions) identical += r.end - r.start;
  EXPECT_LT(identical, 2.0);
}

TEST(TakeAlignment, AnUnrelatedMelodyHasLowConfidenceAndNoIdenticalPassage) {
  const TakeFeatures other = describe(sing(generatedMelody(99, 16, 2.0), 3));
  const TakeAlignment alignment = alignTakes(source(), other);
  // The same 0.7 is the least a double track must reach above, so this value separates a re-sung
  // take from an unrelated one.
  EXPECT_LT(alignment.confidence, 0.7);
  EXPECT_TRUE(alignment.identicalRegions.empty());
  EXPECT_LE(std::abs(alignment.offsetSeconds), 30.0);
}

TEST(TakeAlignment, SilenceAlignsAtZeroWithNoConfidence) {
  const TakeFeatures silent = describe(std::vector<float>(kRate * 3, 0.0f));
  const TakeAlignment alignment = alignTakes(source(), silent);
  // The comparison is exact: silence must give a plain zero, not a small leftover shift.
  EXPECT_EQ(alignment.offsetSeconds, 0.0);
  EXPECT_LT(alignment.confidence, 0.3);
  EXPECT_TRUE(alignment.identicalRegions.empty());
}

TEST(TakeAlignment, ThinnedPitchLineKeepsOnePointPer20msOfVoicedFrames_OnTheShiftedTimeBase) {
  const auto points = thinPitchLine(source().pitch, 0.02, -1.0, 5.0);
  ASSERT_GT(points.size(), 50u);
  // The 1e-9 absorbs rounding when two times exactly 20 ms apart are subtracted.
  for (std::size_t i = 1; i < points.size(); ++i) EXPECT_GE(points[i].time - points[i - 1].time, 0.02 - 1e-9);
  EXPECT_GE(points.front().time, 0.0);
  EXPECT_LE(points.back().time, 5.0);
  // The melody starts at 3 s: shifted by −1 s it starts near 2 s.
  EXPECT_NEAR(points.front().time, 2.0, 0.1);
}

}  // namespace
}  // namespace tessaly::server::dualtake
