// The lead melody found in a mix: a lead with rests over a chord pad that
// holds throughout, where the pad is what a tracker of the loudest pitch
// follows whenever the lead rests.

#include <gtest/gtest.h>

#include <cmath>

#include "server/analysis/MelodyTracker.h"
#include "server/analysis/Separator.h"
#include "server/analysis/StemAnalysis.h"
#include "server/analysis/Stft.h"
#include "server/analysis/SyntheticVoice.h"

namespace tessaly::server::analysis {
namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 4.6;
const std::vector<double> kPadMidi{55.0, 60.0, 64.0};
constexpr double kPadLevel = 0.08;  // each pad note about 11 dB below the lead

std::vector<SungNote> leadWithRests() {
  return {{0.3, 0.9, 67.0, 5.5, 30.0},
          {1.3, 1.9, 72.0, 5.5, 30.0},
          {2.3, 2.9, 69.0, 5.5, 30.0},
          {3.3, 4.1, 74.0, 5.5, 30.0}};
}

// The lead over three pad notes that hold from start to end.
std::vector<float> leadOverPad() {
  VoiceOptions options;
  options.sampleRate = kRate;
  const auto lead = singNotes(leadWithRests(), kSeconds, options);
  std::vector<SungNote> pad;
  for (const double midi : kPadMidi) pad.push_back({0.0, kSeconds, midi, 0.0, 0.0, 0.0, 0.06, kPadLevel});
  const auto chords = singNotes(pad, kSeconds, options);
  std::vector<float> mix(lead.size());
  for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = lead[i] + chords[i];
  return mix;
}

TEST(MelodyTracker, FollowsTheLeadExactlyAndRestsWithIt) {
  const auto mix = leadOverPad();
  Stft stft;
  std::vector<float> magnitude(static_cast<std::size_t>(stft.bins()));
  MelodyTracker tracker(kStftFrame, kRate, static_cast<double>(kStftHop) / kRate);
  for (std::size_t t = 0; t < Stft::frameCount(mix.size()); ++t) {
    const Spectrum& spectrum = stft.analyse(mix, t);
    for (std::size_t k = 0; k < magnitude.size(); ++k) magnitude[k] = std::abs(spectrum[k]);
    tracker.addFrame(magnitude);
  }
  const PitchTrack track = tracker.finish();

  const auto notes = leadWithRests();
  const double half = 0.5 * kStftFrame / kRate;  // frame t is centred on its time
  int leadFrames = 0, exact = 0, restFrames = 0, restVoiced = 0;
  for (const auto& frame : track.frames) {
    const double time = frame.time;
    // Frames whose window reaches over a note's edge hear both.
    const double before = truePitchAt(notes, time - half), after = truePitchAt(notes, time + half);
    if (std::isnan(before) && std::isnan(after)) {
      ++restFrames;
      restVoiced += frame.voiced;
    } else if (!std::isnan(before) && !std::isnan(after)) {
      ++leadFrames;
      exact += frame.voiced && std::abs(frame.midi - truePitchAt(notes, time)) * 100.0 <= 15.0;
    }
  }
  ASSERT_GT(leadFrames, 100);
  ASSERT_GT(restFrames, 50);
  EXPECT_GT(static_cast<double>(exact) / leadFrames, 0.9);
  EXPECT_EQ(restVoiced, 0) << "the pad was taken for the melody in " << restVoiced << " frames";
}

// The lead stem of the mix has the lead's notes at their pitches and none
// of the pad's.
TEST(Separator, LeadStemKeepsTheMelodyAndNoChordNotes) {
  audio::DecodedAudio mix;
  mix.channels = 1;
  mix.sampleRate = kRate;
  mix.samples = leadOverPad();

  const auto stems = separateMix(mix, {"vocals"});
  const auto found = analyseStem("vocals", stems.at("vocals")).notes;
  const auto lead = leadWithRests();
  ASSERT_EQ(found.size(), lead.size()) << found.dump();
  for (std::size_t i = 0; i < lead.size(); ++i) {
    EXPECT_NEAR(found[i]["actual_midi"].get<double>(), lead[i].midi, 0.3) << i;
    EXPECT_NEAR(found[i]["start_time"].get<double>(), lead[i].start, 0.05) << i;
  }
}

// A bowed or breathed lead swells in over a chord: the lead's pitch is
// heard in the mix only once it outsounds the chord, yet its notes start
// where they start when the lead is heard alone.
TEST(Separator, ASlowLeadInAMixStartsAtItsSwellNotWhereItOutsoundsTheChord) {
  VoiceOptions options;
  options.sampleRate = kRate;
  std::vector<SungNote> lead = leadWithRests();
  for (auto& note : lead) note.attackSeconds = 0.4;
  audio::DecodedAudio alone;
  alone.channels = 1;
  alone.sampleRate = kRate;
  alone.samples = singNotes(lead, kSeconds, options);
  std::vector<SungNote> pad;
  for (const double midi : kPadMidi) pad.push_back({0.0, kSeconds, midi, 0.0, 0.0, 0.0, 0.06, 0.12});
  const auto chords = singNotes(pad, kSeconds, options);
  audio::DecodedAudio mix = alone;
  for (std::size_t i = 0; i < mix.samples.size(); ++i) mix.samples[i] += chords[i];

  const auto solo = analyseStem("vocals", alone).notes;
  const auto found = analyseStem("vocals", separateMix(mix, {"vocals"}).at("vocals")).notes;
  ASSERT_EQ(solo.size(), lead.size()) << solo.dump();
  ASSERT_EQ(found.size(), lead.size()) << found.dump();
  for (std::size_t i = 0; i < lead.size(); ++i) {
    EXPECT_NEAR(found[i]["actual_midi"].get<double>(), lead[i].midi, 0.3) << i;
    EXPECT_NEAR(found[i]["start_time"].get<double>(), solo[i]["start_time"].get<double>(), 0.04) << i;
  }
}

// A chord note struck hard under a held lead note outsounds it for a moment;
// the lead's note stays one note.
TEST(Separator, AChordNoteStruckUnderAHeldLeadNoteDoesNotSplitIt) {
  VoiceOptions options;
  options.sampleRate = kRate;
  const std::vector<SungNote> lead{{0.3, 1.9, 67.0, 5.5, 30.0}};
  const std::vector<SungNote> strike{{1.0, 1.08, 64.0, 0.0, 0.0, 0.0, 0.06, 0.9, 0.005}};
  const auto voice = singNotes(lead, 2.3, options);
  const auto chord = singNotes(strike, 2.3, options);
  audio::DecodedAudio mix;
  mix.channels = 1;
  mix.sampleRate = kRate;
  mix.samples.resize(voice.size());
  for (std::size_t i = 0; i < voice.size(); ++i) mix.samples[i] = voice[i] + chord[i];

  const auto found = analyseStem("vocals", separateMix(mix, {"vocals"}).at("vocals")).notes;
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_NEAR(found[0]["actual_midi"].get<double>(), 67.0, 0.3);
}

}  // namespace
}  // namespace tessaly::server::analysis
