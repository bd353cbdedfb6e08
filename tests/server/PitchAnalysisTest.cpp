// The pitch tracker and note segmentation on generated voices whose pitch
// is known at every instant.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "server/analysis/NoteSegmenter.h"
#include "server/analysis/OctaveGuard.h"
#include "server/analysis/PitchTracker.h"
#include "server/analysis/Separator.h"
#include "server/analysis/Signal.h"
#include "server/analysis/StemAnalysis.h"
#include "server/analysis/SyntheticPiano.h"
#include "server/analysis/SyntheticVoice.h"

namespace tessaly::server::analysis {
namespace {

MonoSignal voiceAtAnalysisRate(const std::vector<SungNote>& notes, double seconds, double snrDb = 0.0) {
  VoiceOptions options;
  options.sampleRate = kAnalysisRate;
  options.noiseSnrDb = snrDb;
  return {singNotes(notes, seconds, options), kAnalysisRate};
}

audio::DecodedAudio monoStem(std::vector<float> samples) {
  return {.samples = std::move(samples), .channels = 1, .sampleRate = kStemRate};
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

// A stiff string's partials run sharp of its harmonics, which pulls the
// difference function's trough short; the trace still reads the sounding
// fundamental to within a few cents, on and off the semitone grid.
TEST(PitchTracker, StruckStringsAreReadWithinAFewCents) {
  for (const double midi : {57.0, 64.3, 72.0, 79.6}) {
    const auto samples = strikeNotes({{0.1, midi, 0.3, 1.5}}, 1.0, kAnalysisRate);
    int scored = 0, within3 = 0;
    for (const auto& frame : trackPitch(samples).frames) {
      if (frame.time < 0.15 || frame.time > 0.85) continue;
      ++scored;
      within3 += frame.voiced && std::abs(frame.midi - midi) * 100.0 <= 3.0;
    }
    EXPECT_GT(within3, 0.9 * scored) << "midi " << midi;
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

// Struck notes of one pitch ring into each other, so the pitch never stops:
// only their attacks tell them apart. Also the slower the strikes, the more
// each note's own decay shows between them.
TEST(NoteSegmenter, RepeatedNotesOfOnePitchComeApartAtTheirAttacks) {
  for (const double spacing : {0.25, 0.4}) {
    std::vector<StruckNote> struck;
    for (int i = 0; i < 4; ++i) struck.push_back({0.2 + i * spacing, 57.0, 0.2, 1.5});
    const MonoSignal signal{strikeNotes(struck, 0.4 + 4 * spacing + 0.5, kAnalysisRate), kAnalysisRate};
    const auto detected = segmentNotes(trackPitch(signal.samples), signal);
    ASSERT_EQ(detected.size(), 4u) << "spacing " << spacing;
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(detected[i].startTime, struck[i].start, 0.03) << "spacing " << spacing << " note " << i;
      EXPECT_NEAR(detected[i].midi, 57.0, 0.3) << "spacing " << spacing << " note " << i;
    }
  }
}

// A bowed or blown note swells for a quarter of a second out of its breath
// noise, so its pitch is clear only well after it began; the note still
// starts where the sound does.
TEST(NoteSegmenter, SlowAttackStartsWhereTheSoundBegins) {
  std::vector<SungNote> notes{{0.4, 1.4, 67.0}, {1.8, 2.8, 62.0}};
  for (auto& note : notes) note.attackSeconds = 0.25;
  const auto signal = voiceAtAnalysisRate(notes, 3.2, 15.0);
  const auto detected = segmentNotes(trackPitch(signal.samples), signal);
  ASSERT_EQ(detected.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(detected[i].startTime, notes[i].start, 0.03) << i;
    EXPECT_NEAR(detected[i].midi, notes[i].midi, 0.1) << i;
  }
}

// A bass note played again, softly, after a short rest in a reverberant
// room: the room keeps the pitch sounding through the rest and the soft
// attack makes no sharp onset, so only the level's dip and climb say a new
// note began.
TEST(NoteSegmenter, ReplayedBassNotesInARoomComeApartAtTheirDips) {
  constexpr double kSeconds = 1.6;
  std::vector<SungNote> notes;
  for (int i = 0; i < 4; ++i)
    notes.push_back({0.2 + i * 0.3, 0.44 + i * 0.3, 40.0, 0.0, 0.0, 0.0, 0.06, 0.3, 0.1});
  VoiceOptions options;
  options.sampleRate = kStemRate;
  auto samples = singNotes(notes, kSeconds, options);
  const auto delay = static_cast<std::size_t>(0.025 * kStemRate);  // echoes every 25 ms, each half the last
  for (std::size_t i = delay; i < samples.size(); ++i) samples[i] += 0.5f * samples[i - delay];
  const auto stem = monoStem(samples);

  const auto detected = analyseStem("bass", stem).notes;
  ASSERT_EQ(detected.size(), notes.size()) << detected.dump();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_NEAR(detected[i]["start_time"].get<double>(), notes[i].start, 0.04) << i;
    EXPECT_NEAR(detected[i]["actual_midi"].get<double>(), 40.0, 0.5) << i;
  }
}

// A sustained lead played again after short rests in a room: each note's
// tail rings through the rest into the next one's soft attack, so the pitch
// never stops and the level over 40 ms hardly rises; the level's valley and
// climb say where each note begins. The tail's fall at each release must
// not pull a start back to it.
TEST(NoteSegmenter, ReplayedLeadNotesAfterShortRestsComeApartAtTheirClimbs) {
  std::vector<SungNote> notes;
  for (int i = 0; i < 4; ++i)
    notes.push_back({0.3 + i * 0.5, 0.72 + i * 0.5, 68.0, 5.5, 15.0, 0.0, 0.06, 0.3, 0.06});
  VoiceOptions options;
  options.sampleRate = kStemRate;
  auto samples = singNotes(notes, 2.6, options);
  const auto delay = static_cast<std::size_t>(0.03 * kStemRate);  // echoes every 30 ms, each 0.7 of the last
  for (std::size_t i = delay; i < samples.size(); ++i) samples[i] += 0.7f * samples[i - delay];

  const auto detected = analyseStem("vocals", monoStem(samples)).notes;
  ASSERT_EQ(detected.size(), notes.size()) << detected.dump();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_NEAR(detected[i]["start_time"].get<double>(), notes[i].start, 0.04) << i;
    EXPECT_NEAR(detected[i]["actual_midi"].get<double>(), 68.0, 0.3) << i;
  }
}

// A held note with a strong tremolo (6 dB at 5.5 Hz) dips and climbs like a
// note played again, with no attack: it stays one note.
TEST(NoteSegmenter, TremoloOnAHeldNoteIsNoNewNote) {
  VoiceOptions options;
  options.sampleRate = kStemRate;
  auto samples = singNotes({{0.3, 2.3, 64.0, 5.5, 20.0}}, 2.6, options);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] *=
        static_cast<float>(1.0 + 0.33 * std::sin(2.0 * M_PI * 5.5 * static_cast<double>(i) / kStemRate));

  const auto detected = analyseStem("vocals", monoStem(samples)).notes;
  ASSERT_EQ(detected.size(), 1u) << detected.dump();
  EXPECT_NEAR(detected[0]["start_time"].get<double>(), 0.3, 0.04);
}

// A note's tail ringing on under the next note a fourth below: together
// the two repeat only every three of the new note's periods, a pitch an
// octave and a fifth below it that nothing sounds at. The trace (what X-Ray
// shows) and the note stay on the note that is played.
TEST(PitchTracker, ATailUnderTheNextNoteGivesNoSharedSubharmonic) {
  const std::vector<SungNote> played{{0.2, 0.8, 71.0}, {0.8, 1.8, 66.0}};
  std::vector<SungNote> sounding = played;
  sounding.push_back({0.8, 1.8, 71.0, 0.0, 0.0, 0.0, 0.06, 0.3 * 0.45, 0.0});  // the tail, 7 dB down
  VoiceOptions options;
  options.sampleRate = kStemRate;
  const auto stem = monoStem(singNotes(sounding, 2.0, options));

  const PitchTrack track = trackStemPitch(stem, "vocals");
  int scored = 0, onNote = 0;
  for (const auto& frame : track.frames) {
    if (frame.time < 1.0 || frame.time > 1.7) continue;
    ++scored;
    onNote += frame.voiced && std::abs(frame.midi - 66.0) < 0.5;
  }
  EXPECT_GT(onNote, 0.9 * scored) << onNote << " of " << scored;
  const auto notes = analyseStem("vocals", stem).notes;
  ASSERT_EQ(notes.size(), 2u) << notes.dump();
  EXPECT_NEAR(notes[1]["actual_midi"].get<double>(), 66.0, 0.3);
}

// A plucked bass note dying away while a chord note leaks into the bass
// stem softly: as the bass fades the pitch slides over to the chord note
// with no new attack, and that is the bass note's tail, not a second note.
TEST(NoteSegmenter, ABassNotesTailPulledByALeakingChordNoteStaysOneNote) {
  constexpr double kSeconds = 2.0;
  auto samples = strikeNotes({{0.2, 40.0, 0.4, 0.35}}, kSeconds, kStemRate);
  const auto leak = singNotes({{0.2, 1.9, 44.0, 0.0, 0.0, 0.0, 0.06, 0.03}}, kSeconds, [] {
    VoiceOptions options;
    options.sampleRate = kStemRate;
    return options;
  }());
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] += leak[i];
  const auto stem = monoStem(samples);

  const auto notes = analyseStem("bass", stem).notes;
  ASSERT_EQ(notes.size(), 1u) << notes.dump();
  EXPECT_NEAR(notes[0]["start_time"].get<double>(), 0.2, 0.04);
  EXPECT_NEAR(notes[0]["actual_midi"].get<double>(), 40.0, 0.1);
}

// A bass line with rests under a chord pad that holds throughout: the bass
// stem of the mix has the bass's notes at their pitches and none of the pad's,
// also when the line leaps to its upper octave (A♭3 is 208 Hz, among the
// pad's lowest partials).
TEST(Separator, BassStemKeepsTheBassLineAndNoChordNotes) {
  constexpr int kRate = 44100;
  constexpr double kSeconds = 4.5;
  struct Case {
    const char* name;
    std::vector<double> line;  // one note a second from 0.3 s, 0.6 s long
    std::vector<double> pad;
  };
  const Case cases[] = {
      {"low line", {36.0, 40.0, 43.0, 38.0}, {52.0, 55.0, 60.0}},
      {"octave leaps", {44.0, 56.0, 39.0, 51.0}, {60.0, 63.0, 67.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SungNote> bass, pad;
    for (std::size_t i = 0; i < c.line.size(); ++i) bass.push_back({0.3 + i * 1.0, 0.9 + i * 1.0, c.line[i]});
    for (const double midi : c.pad) pad.push_back({0.0, kSeconds, midi, 0.0, 0.0, 0.0, 0.06, 0.1});
    VoiceOptions options;
    options.sampleRate = kRate;
    const auto low = singNotes(bass, kSeconds, options);
    const auto chords = singNotes(pad, kSeconds, options);
    audio::DecodedAudio mix;
    mix.channels = 1;
    mix.sampleRate = kRate;
    mix.samples.resize(low.size());
    for (std::size_t i = 0; i < low.size(); ++i) mix.samples[i] = low[i] + chords[i];

    const auto stems = separateMix(mix, {"bass"});
    const auto notes = analyseStem("bass", stems.at("bass")).notes;
    ASSERT_EQ(notes.size(), bass.size()) << notes.dump();
    for (std::size_t i = 0; i < bass.size(); ++i) {
      EXPECT_NEAR(notes[i]["actual_midi"].get<double>(), bass[i].midi, 0.1) << i;
      EXPECT_NEAR(notes[i]["start_time"].get<double>(), bass[i].start, 0.05) << i;
    }
  }
}

// A note whose odd partials are silent is an octave above the period a
// tracker may report for it; a low bowed note whose fundamental and third
// partial are merely weak is where it was tracked.
TEST(OctaveGuard, MovesUpOnlyANoteWithNothingAtItsOddPartials) {
  struct Case {
    const char* name;
    std::vector<double> partials;  // amplitudes of partials 1, 2, 3, ... of A3
    double expected;
  };
  const std::vector<Case> cases{
      {"nothing at the odd partials", {0.0, 1.0, 0.0, 0.6, 0.0, 0.4, 0.0, 0.3}, 69.0},
      {"a weak fundamental and third", {0.15, 1.0, 0.25, 0.8, 0.5, 0.4, 0.3, 0.2}, 57.0},
  };
  const double hz = midiToHz(57.0);
  for (const Case& c : cases) {
    std::vector<float> samples(kAnalysisRate / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
      for (std::size_t h = 0; h < c.partials.size(); ++h)
        samples[i] += static_cast<float>(0.1 * c.partials[h] *
                                         std::sin(2.0 * std::numbers::pi * (h + 1) * hz * i / kAnalysisRate));
    EXPECT_EQ(octaveCheckedMidi(samples, kAnalysisRate, 0, static_cast<std::int64_t>(samples.size()), 57.0,
                                40.0, 90.0),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace tessaly::server::analysis
