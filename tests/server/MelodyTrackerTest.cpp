// The lead melody found in a mix: a lead with rests over a chord pad that
// holds throughout, where the pad is what a tracker of the loudest pitch
// follows whenever the lead rests; and a low lead whose upper partials
// outvote it once the spectrum is weighted towards the treble.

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

VoiceOptions voiceAt(int harmonics) {
  VoiceOptions options;
  options.sampleRate = kRate;
  options.harmonics = harmonics;
  return options;
}

// A low reed-like lead: partial h of every note at kReedPartials[h - 1] of
// the note's amplitude, a weak fundamental under loud second and fourth
// partials, as an alto saxophone's low notes sound in a mix.
const std::vector<double> kReedPartials{0.58, 0.79, 0.35, 0.74, 0.27, 0.19,
                                        0.21, 0.15, 0.09, 0.25, 0.08, 0.05};

// `notes` with partial h at partials[h - 1] of each note's amplitude.
std::vector<float> singWithPartials(const std::vector<SungNote>& notes, const std::vector<double>& partials) {
  std::vector<float> sum;
  for (std::size_t h = 1; h <= partials.size(); ++h) {
    std::vector<SungNote> partial = notes;
    for (auto& note : partial) {
      note.midi += 12.0 * std::log2(static_cast<double>(h));
      note.amplitude *= partials[h - 1];
    }
    const auto tone = singNotes(partial, kSeconds, voiceAt(1));
    sum.resize(tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i) sum[i] += tone[i];
  }
  return sum;
}

// `a` with `b` (as long as it) added.
std::vector<float> added(std::vector<float> a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

audio::DecodedAudio monoAudio(std::vector<float> samples) {
  return {.samples = std::move(samples), .channels = 1, .sampleRate = kRate};
}

// Pad notes (MIDI, amplitude), holding from start to end.
std::vector<float> padOf(const std::vector<std::pair<double, double>>& notes) {
  std::vector<SungNote> pad;
  for (const auto& [midi, level] : notes) pad.push_back({0.0, kSeconds, midi, 0.0, 0.0, 0.0, 0.06, level});
  return singNotes(pad, kSeconds, voiceAt(10));
}

// Pad notes of one level.
std::vector<float> padOf(const std::vector<double>& padMidi, double level) {
  std::vector<std::pair<double, double>> notes;
  for (const double midi : padMidi) notes.push_back({midi, level});
  return padOf(notes);
}

// The lead over pad notes that hold from start to end.
std::vector<float> leadOverPad(std::vector<float> lead, const std::vector<double>& padMidi) {
  return added(std::move(lead), padOf(padMidi, kPadLevel));
}

std::vector<float> leadOverPad() {
  return leadOverPad(singNotes(leadWithRests(), kSeconds, voiceAt(10)), kPadMidi);
}

// Frames of `track` whose window lies inside a note, and how many of them
// are voiced within `cents` of the note; frames whose window lies inside a
// rest, and how many of them are voiced.
struct TrackScore {
  int leadFrames = 0, onPitch = 0, restFrames = 0, restVoiced = 0;
};
TrackScore scoreTrack(const PitchTrack& track, const std::vector<SungNote>& notes, double cents) {
  const double half = 0.5 * kStftFrame / kRate;  // frame t is centred on its time
  TrackScore score;
  for (const auto& frame : track.frames) {
    const double time = frame.time;
    // Frames whose window reaches over a note's edge hear both.
    const double before = truePitchAt(notes, time - half), after = truePitchAt(notes, time + half);
    if (std::isnan(before) && std::isnan(after)) {
      ++score.restFrames;
      score.restVoiced += frame.voiced;
    } else if (!std::isnan(before) && !std::isnan(after)) {
      ++score.leadFrames;
      score.onPitch += frame.voiced && std::abs(frame.midi - truePitchAt(notes, time)) * 100.0 <= cents;
    }
  }
  return score;
}

PitchTrack trackMelody(const std::vector<float>& mix) {
  Stft stft;
  std::vector<float> magnitude(static_cast<std::size_t>(stft.bins()));
  MelodyTracker tracker(kStftFrame, kRate, static_cast<double>(kStftHop) / kRate);
  for (std::size_t t = 0; t < Stft::frameCount(mix.size()); ++t) {
    const Spectrum& spectrum = stft.analyse(mix, t);
    for (std::size_t k = 0; k < magnitude.size(); ++k) magnitude[k] = std::abs(spectrum[k]);
    tracker.addFrame(magnitude);
  }
  return tracker.finish();
}

TEST(MelodyTracker, FollowsTheLeadExactlyAndRestsWithIt) {
  const TrackScore score = scoreTrack(trackMelody(leadOverPad()), leadWithRests(), 15.0);
  ASSERT_GT(score.leadFrames, 100);
  ASSERT_GT(score.restFrames, 50);
  EXPECT_GT(static_cast<double>(score.onPitch) / score.leadFrames, 0.9);
  EXPECT_EQ(score.restVoiced, 0) << "the pad was taken for the melody in " << score.restVoiced << " frames";
}

// When the lead stops, a pad note a semitone from it is the cheapest line to
// hold on to, but a pad note two octaves below outsounds it (not by enough
// to be worth the leap): the rests stay silent.
TEST(MelodyTracker, DoesNotHoldOnToAQuietNoteBesideTheLeadWhenItRests) {
  const auto mix =
      added(singNotes(leadWithRests(), kSeconds, voiceAt(10)), padOf({{73.0, 0.12}, {48.0, 0.13}}));

  const TrackScore score = scoreTrack(trackMelody(mix), leadWithRests(), 15.0);
  ASSERT_GT(score.restFrames, 50);
  EXPECT_GT(static_cast<double>(score.onPitch) / score.leadFrames, 0.9);
  EXPECT_EQ(score.restVoiced, 0) << "a pad note was taken for the melody in " << score.restVoiced
                                 << " frames";
}

// A low lead (185 to 233 Hz) with rests, and a quieter chord an octave and
// more below it.
std::vector<SungNote> lowLeadWithRests() {
  std::vector<SungNote> notes;
  for (const auto& [start, midi] : {std::pair{0.3, 55.0}, {1.3, 58.0}, {2.3, 57.0}, {3.3, 54.0}})
    notes.push_back({start, start + 0.6, midi, 5.5, 30.0});
  return notes;
}
const std::vector<double> kLowPadMidi{43.0, 47.0, 50.0};

// The melody tracked as the separator tracks a lead: voted for on the
// spectrum weighted towards the treble, and told apart from its own partials
// on the spectrum as heard.
PitchTrack trackLeadOfMix(const std::vector<float>& mix) {
  Stft stft;
  const auto bins = static_cast<std::size_t>(stft.bins());
  std::vector<float> heard(bins), voting(bins);
  MelodyTrackerOptions options;
  options.minHz = 130.0;
  MelodyTracker tracker(kStftFrame, kRate, static_cast<double>(kStftHop) / kRate, options);
  for (std::size_t t = 0; t < Stft::frameCount(mix.size()); ++t) {
    const Spectrum& spectrum = stft.analyse(mix, t);
    for (std::size_t k = 0; k < bins; ++k) {
      heard[k] = std::abs(spectrum[k]);
      voting[k] =
          heard[k] * static_cast<float>(leadTrackingShare(static_cast<double>(k) * kRate / kStftFrame));
    }
    tracker.addFrame(voting, heard);
  }
  return tracker.finish();
}

// On the weighted spectrum the low reed's second and fourth partials
// outweigh its fundamental.
TEST(MelodyTracker, FollowsALowLeadRatherThanItsUpperPartials) {
  const auto mix = leadOverPad(singWithPartials(lowLeadWithRests(), kReedPartials), kLowPadMidi);

  const TrackScore score = scoreTrack(trackLeadOfMix(mix), lowLeadWithRests(), 25.0);
  ASSERT_GT(score.leadFrames, 100);
  EXPECT_GT(static_cast<double>(score.onPitch) / score.leadFrames, 0.9)
      << score.onPitch << " of " << score.leadFrames << " frames on the lead";
  EXPECT_EQ(score.restVoiced, 0);
}

// A clarinet-like lead in its upper register: its third partial 11 dB over
// its fundamental, its fifth and above faint. One note of the phrase is heard
// an octave and a fifth up unless the run is moved back to its root.
const std::vector<double> kClarinetPartials{0.45, 0.3, 1.0, 0.2, 0.05, 0.025};

std::vector<SungNote> clarinetPhrase() {
  std::vector<SungNote> notes;
  double start = 0.3;
  for (const double midi : {69.0, 71.0, 73.0, 71.0, 69.0, 67.0}) {
    notes.push_back({start, start + 0.6, midi, 5.5, 20.0});
    start += 0.7;
  }
  return notes;
}

TEST(MelodyTracker, FollowsALeadWithADominantTwelfthOnItsFundamental) {
  const auto mix = leadOverPad(singWithPartials(clarinetPhrase(), kClarinetPartials), {59.0, 62.0, 66.0});

  const TrackScore score = scoreTrack(trackLeadOfMix(mix), clarinetPhrase(), 25.0);
  ASSERT_GT(score.leadFrames, 200);
  EXPECT_GT(static_cast<double>(score.onPitch) / score.leadFrames, 0.9)
      << score.onPitch << " of " << score.leadFrames << " frames on the lead";
}

// In one of the lead's rests a chord note an octave and a third below it,
// louder than the lead, sounds alone: it is not the melody.
TEST(MelodyTracker, LeavesARestSilentUnderAChordNoteFarBelowTheLead) {
  const std::vector<SungNote> chordNote{{.start = 1.9, .end = 2.3, .midi = 52.0, .amplitude = 0.4}};
  const auto mix =
      added(singNotes(leadWithRests(), kSeconds, voiceAt(10)), singNotes(chordNote, kSeconds, voiceAt(10)));

  const TrackScore score = scoreTrack(trackLeadOfMix(mix), leadWithRests(), 25.0);
  ASSERT_GT(score.restFrames, 50);
  EXPECT_GT(static_cast<double>(score.onPitch) / score.leadFrames, 0.9);
  EXPECT_EQ(score.restVoiced, 0) << "the chord note was taken for the melody in " << score.restVoiced
                                 << " frames";
}

// The lead stem of the mix has the lead's notes at their pitches and none
// of the pad's.
TEST(Separator, LeadStemKeepsTheMelodyAndNoChordNotes) {
  const auto stems = separateMix(monoAudio(leadOverPad()), {"vocals"});
  const auto found = analyseStem("vocals", stems.at("vocals")).notes;
  const auto lead = leadWithRests();
  ASSERT_EQ(found.size(), lead.size()) << found.dump();
  for (std::size_t i = 0; i < lead.size(); ++i) {
    EXPECT_NEAR(found[i]["actual_midi"].get<double>(), lead[i].midi, 0.3) << i;
    EXPECT_NEAR(found[i]["start_time"].get<double>(), lead[i].start, 0.03) << i;
  }
}

// A bowed or breathed lead swells in over a chord: the lead's pitch is
// heard in the mix only once it outsounds the chord, yet its notes start
// where they start when the lead is heard alone.
TEST(Separator, ASlowLeadInAMixStartsAtItsSwellNotWhereItOutsoundsTheChord) {
  std::vector<SungNote> lead = leadWithRests();
  for (auto& note : lead) note.attackSeconds = 0.4;
  const auto alone = monoAudio(singNotes(lead, kSeconds, voiceAt(10)));
  const auto mix = monoAudio(added(alone.samples, padOf(kPadMidi, 0.12)));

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
  const std::vector<SungNote> lead{{0.3, 1.9, 67.0, 5.5, 30.0}};
  const std::vector<SungNote> strike{{1.0, 1.08, 64.0, 0.0, 0.0, 0.0, 0.06, 0.9, 0.005}};
  const auto mix = monoAudio(added(singNotes(lead, 2.3, voiceAt(10)), singNotes(strike, 2.3, voiceAt(10))));

  const auto found = analyseStem("vocals", separateMix(mix, {"vocals"}).at("vocals")).notes;
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_NEAR(found[0]["actual_midi"].get<double>(), 67.0, 0.3);
}

}  // namespace
}  // namespace tessaly::server::analysis
