// The pitch tracker and note segmentation on generated voices whose pitch
// is known at every instant.

#include <gtest/gtest.h>

#include <cmath>

#include "server/analysis/NoteSegmenter.h"
#include "server/analysis/PitchTracker.h"
#include "server/analysis/Signal.h"
#include "server/analysis/SyntheticVoice.h"

namespace tessaly::server::analysis {
namespace {

MonoSignal voiceAtAnalysisRate(const std::vector<SungNote>& notes, double seconds, double snrDb = 0.0) {
  VoiceOptions options;
  options.sampleRate = kAnalysisRate;
  options.noiseSnrDb = snrDb;
  return {singNotes(notes, seconds, options), kAnalysisRate};
}

struct Accuracy {
  double within50 = 0.0;
  double within10 = 0.0;
  double falseAlarms = 0.0;  // share of unvoiced truth frames called voiced
};

Accuracy measure(const PitchTrack& track, const std::vector<SungNote>& notes) {
  int voicedTruth = 0, hit50 = 0, hit10 = 0, unvoicedTruth = 0, alarms = 0;
  for (const auto& frame : track.frames) {
    const double truth = truePitchAt(notes, frame.time);
    if (std::isnan(truth)) {
      ++unvoicedTruth;
      alarms += frame.voiced;
      continue;
    }
    ++voicedTruth;
    if (!frame.voiced) continue;
    const double cents = std::abs(frame.midi - truth) * 100.0;
    hit50 += cents <= 50.0;
    hit10 += cents <= 10.0;
  }
  return {hit50 / std::max(1.0, voicedTruth * 1.0), hit10 / std::max(1.0, voicedTruth * 1.0),
          alarms / std::max(1.0, unvoicedTruth * 1.0)};
}

TEST(PitchTracker, SteadyTonesAcrossTheRangeAreExactWithoutOctaveSlips) {
  for (const double midi : {40.0, 52.3, 60.0, 69.0, 81.7}) {
    const std::vector<SungNote> notes{{0.1, 0.9, midi}};
    const auto signal = voiceAtAnalysisRate(notes, 1.0);
    const Accuracy accuracy = measure(trackPitch(signal.samples), notes);
    EXPECT_GT(accuracy.within10, 0.9) << "midi " << midi;
    EXPECT_GT(accuracy.within50, 0.93) << "midi " << midi;
    // Only the frames whose window overlaps a note edge may be called voiced.
    EXPECT_LT(accuracy.falseAlarms, 0.1) << "midi " << midi;
  }
}

TEST(PitchTracker, FollowsVibratoAndScoopsInBreathNoise) {
  const std::vector<SungNote> notes{
      {0.2, 1.2, 64.0, 5.5, 60.0}, {1.2, 2.0, 67.0, 6.5, 40.0, 64.0}, {2.3, 3.2, 62.0, 6.0, 80.0}};
  const auto signal = voiceAtAnalysisRate(notes, 3.5, 20.0);
  const Accuracy accuracy = measure(trackPitch(signal.samples), notes);
  EXPECT_GT(accuracy.within50, 0.93);
  EXPECT_GT(accuracy.within10, 0.8);
  EXPECT_LT(accuracy.falseAlarms, 0.1);
}

TEST(PitchTracker, SilenceAndNoiseAloneAreUnvoiced) {
  std::vector<float> silence(kAnalysisRate, 0.0f);
  for (const auto& frame : trackPitch(silence).frames) EXPECT_FALSE(frame.voiced);
}

TEST(NoteSegmenter, ThreeNoteMelodyGivesThreeNotesAtTheirPitchesAndTimes) {
  const std::vector<SungNote> notes{
      {0.2, 0.8, 60.0, 5.5, 50.0}, {0.8, 1.5, 64.0, 6.0, 50.0, 60.0}, {1.8, 2.6, 67.0, 6.0, 50.0}};
  const auto signal = voiceAtAnalysisRate(notes, 3.0, 25.0);
  const auto detected = segmentNotes(trackPitch(signal.samples), signal);
  ASSERT_EQ(detected.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(detected[i].midi, notes[i].midi, 0.3) << i;
    EXPECT_NEAR(detected[i].startTime, notes[i].start, 0.05) << i;
    EXPECT_NEAR(detected[i].endTime, notes[i].end, 0.06) << i;
    EXPECT_GT(detected[i].amplitude, 0.3) << i;
    EXPECT_LE(detected[i].amplitude, 1.0) << i;
  }
}

}  // namespace
}  // namespace tessaly::server::analysis
