// Note edits rendered on generated sung notes, measured with the server's
// own pitch tracker: shifts land on their target, untouched audio is copied
// bit for bit, stretched notes have their new length, muted notes are silent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "server/analysis/PitchTracker.h"
#include "server/analysis/Signal.h"
#include "server/analysis/SyntheticVoice.h"
#include "server/render/NoteRender.h"

namespace tessaly::server::test {
namespace {

using analysis::SungNote;
using render::ProcessingMode;

// Both the synthesis and the conversion from seconds to frames use this rate, so 0.8 s is frame
// 35280 in every take here.
constexpr int kRate = 44100;

// The take is mono, so a frame number is also an index into `samples`; `bitExact` and `rms` index
// the buffer on that basis.
audio::DecodedAudio sing(const std::vector<SungNote>& notes, double seconds) {
  analysis::VoiceOptions options;
  options.sampleRate = kRate;
  audio::DecodedAudio take;
  take.samples = analysis::singNotes(notes, seconds, options);
  take.channels = 1;
  take.sampleRate = kRate;
  return take;
}

NoteRecord note(double start, double end, double midi) {
  Json json;
  json["start_time"] = start;
  json["end_time"] = end;
  json["actual_midi"] = midi;
  return NoteRecord(json);
}

// Rounds to the nearest frame, since a product that falls just short of a whole number would lose
// a frame if truncated.
std::int64_t frame(double seconds) {
  return std::llround(seconds * kRate);
}

// True when frames [from, to) of both are the same bits.
bool bitExact(const audio::DecodedAudio& a, const audio::DecodedAudio& b, std::int64_t from,
              std::int64_t to) {
  // Comparing raw bytes admits no tolerance: even 0.0 against -0.0 counts as a change. The range
  // must lie inside both buffers, with `from` no greater than `to`.
  return std::memcmp(a.samples.data() + from, b.samples.data() + from, sizeof(float) * (to - from)) == 0;
}

// The voiced pitches (fractional MIDI) the tracker finds in [from, to) seconds.
std::vector<double> pitchesIn(const audio::DecodedAudio& take, double from, double to) {
  // The tracker gets the rate of the mixed-down signal, not `kRate`, so that its frame times stay
  // in seconds of the take.
  const auto mono = analysis::mixDownTo(take, analysis::kAnalysisRate);
  analysis::PitchTrackerOptions options;
  options.sampleRate = mono.sampleRate;
  const auto track = analysis::trackPitch(mono.samples, options);
  std::vector<double> pitches;
  // Unvoiced frames are dropped, so a silent range gives an empty list.
  for (const auto& f : track.frames)
    if (f.voiced && f.time >= from && f.time < to) pitches.push_back(f.midi);
  return pitches;
}

double median(std::vector<double> values) {
  // NAN fails every EXPECT_NEAR, so a range where no pitch was found cannot pass as a match.
  if (values.empty()) return NAN;
  // The vector is taken by value because nth_element reorders it. With an even count this picks
  // the upper of the two middle values.
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

double stdDevCents(const std::vector<double>& midi) {
  const double centre = mean(midi);
  double sum = 0;
  for (double m : midi) sum += (m - centre) * (m - centre);
  return 100.0 * std::sqrt(sum / static_cast<double>(midi.size()));
}

double rms(const audio::DecodedAudio& take, double from, double to) {
  double sum = 0;
  const auto a = frame(from), b = frame(to);
  for (auto i = a; i < b; ++i) sum += take.samples[i] * take.samples[i];
  return std::sqrt(sum / static_cast<double>(b - a));
}

// The first and last 5 ms windows whose level is within 30 dB of the loudest one.
std::pair<double, double> soundingSpan(const audio::DecodedAudio& take) {
  // Needs two passes, because the threshold depends on the loudest window: 0.0316 is about
  // 10^(-30/20), or 30 dB down. Results are multiples of 5 ms, and a silent take gives {-1, 0}, as
  // no window is strictly above zero.
  const double window = 0.005;
  double loudest = 0, start = -1, end = 0;
  const double length = static_cast<double>(take.frames()) / kRate;
  for (double t = 0; t + window <= length; t += window) loudest = std::max(loudest, rms(take, t, t + window));
  for (double t = 0; t + window <= length; t += window)
    if (rms(take, t, t + window) > loudest * 0.0316) {
      if (start < 0) start = t;
      end = t + window;
    }
  return {start, end};
}

double soundingEnd(const audio::DecodedAudio& take) {
  return soundingSpan(take).second;
}

// The 0.1 s gaps keep the notes apart, so an edit that spills over its own span shows up in a gap
// or in a neighbour.
const std::vector<SungNote> kThreeNotes{{0.2, 0.7, 57.0}, {0.8, 1.6, 60.0}, {1.7, 1.95, 64.0}};

TEST(NoteRender, ShiftedNoteLandsOnItsTargetAndTheRestIsBitExact) {
  // The middle note moves by 2 semitones and 30 cents, from 60 to 62.30. The notes on both sides
  // must keep their bits, so any crossfade has to lie inside 0.8 to 1.6 s.
  const auto take = sing(kThreeNotes, 2.0);
  std::vector<NoteRecord> notes{note(0.2, 0.7, 57), note(0.8, 1.6, 60), note(1.7, 1.95, 64)};
  notes[1].setSemitoneShift(2);
  notes[1].setCentsShift(30);
  const struct {
    ProcessingMode mode;
    double toleranceCents;
  } cases[] = {{ProcessingMode::advanced, 5.0}, {ProcessingMode::classic, 10.0}};
  for (const auto& c : cases) {
    const auto rendered = render::renderNoteEdits(take, notes, c.mode);
    // Stops the test on a length mismatch, as the bit comparisons below read both buffers up to
    // `take.frames()`.
    ASSERT_EQ(rendered.frames(), take.frames());
    // Measured 150 ms inside both ends of the note, away from its onset, its release and the
    // crossfades.
    const double measured = median(pitchesIn(rendered, 0.95, 1.45));
    EXPECT_NEAR(measured, 62.30, c.toleranceCents / 100.0) << static_cast<int>(c.mode);
    ::testing::Test::RecordProperty(
        c.mode == ProcessingMode::advanced ? "advanced_cents_off" : "classic_cents_off",
        std::to_string((measured - 62.30) * 100.0));
    EXPECT_NEAR(median(pitchesIn(rendered, 0.3, 0.6)), 57.0, 0.05);
    EXPECT_TRUE(bitExact(take, rendered, 0, frame(0.8)));
    EXPECT_TRUE(bitExact(take, rendered, frame(1.6), take.frames()));
    // Without this check, a renderer that left the audio unchanged would fail only on pitch.
    EXPECT_FALSE(bitExact(take, rendered, frame(0.8), frame(1.6)));
  }
}

TEST(NoteRender, StretchedNoteKeepsItsStartAndTakesItsNewLength) {
  // One note with silence after it: the stretch runs on into the silence.
  const auto take = sing({{0.3, 0.8, 64.0}}, 1.8);
  // Confirms that the source ends where the note says, since the new end is worked out from it:
  // 0.3 + 0.5 * 1.5 = 1.05 s.
  ASSERT_NEAR(soundingEnd(take), 0.8, 0.02);
  auto stretched = note(0.3, 0.8, 64);
  stretched.setTimeRatio(1.5);
  auto rendered = render::renderNoteEdits(take, {stretched}, ProcessingMode::advanced);
  EXPECT_NEAR(soundingEnd(rendered), 1.05, 0.025);
  EXPECT_NEAR(soundingSpan(rendered).first, soundingSpan(take).first, 0.006);  // no shift in time
  EXPECT_TRUE(bitExact(take, rendered, 0, frame(0.3)));
  EXPECT_NEAR(median(pitchesIn(rendered, 0.35, 1.0)), 64.0, 0.05);

  // A shortened note is silent from its new end up to the crossfade back at its old end.
  auto shortened = note(0.3, 0.8, 64);
  // The new end is 0.3 + 0.5 * 0.6 = 0.6 s. The silence check starts 10 ms after it and stops 15
  // ms before the old end at 0.8 s, leaving room for the fades.
  shortened.setTimeRatio(0.6);
  rendered = render::renderNoteEdits(take, {shortened}, ProcessingMode::advanced);
  EXPECT_GT(rms(rendered, 0.5, 0.58), 0.5 * rms(take, 0.5, 0.58));
  EXPECT_EQ(rms(rendered, 0.61, 0.785), 0.0);
  EXPECT_NEAR(median(pitchesIn(rendered, 0.35, 0.55)), 64.0, 0.05);
}

TEST(NoteRender, StretchStopsWhereTheNextNoteStarts) {
  const auto take = sing(kThreeNotes, 2.0);
  std::vector<NoteRecord> notes{note(0.2, 0.7, 57), note(0.8, 1.6, 60), note(1.7, 1.95, 64)};
  // Doubling the 0.5 s note would take it to 1.2 s, well into the second note, which must stay
  // untouched from 0.8 s on.
  notes[0].setTimeRatio(2.0);
  const auto rendered = render::renderNoteEdits(take, notes, ProcessingMode::classic);
  EXPECT_TRUE(bitExact(take, rendered, frame(0.8), take.frames()));
  EXPECT_NEAR(median(pitchesIn(rendered, 0.7, 0.78)), 57.0, 0.1);  // the stretch fills the gap
}

TEST(NoteRender, MutedAndDeletedNotesAreSilentAndTheirNeighboursUntouched) {
  const auto take = sing(kThreeNotes, 2.0);
  const struct {
    const char* key;
    Json value;
    // The last case stores the text "true" rather than a boolean; it does not count as a mute, and
    // the whole take must come back unchanged.
    bool silenced;
  } cases[] = {{"isMuted", true, true}, {"isDeleted", true, true}, {"isMuted", "true", false}};
  for (const auto& c : cases) {
    std::vector<NoteRecord> notes{note(0.2, 0.7, 57), note(0.8, 1.6, 60), note(1.7, 1.95, 64)};
    // Written straight into the JSON, so that a value of the wrong type can be stored as well.
    notes[1].json()[c.key] = c.value;
    const auto rendered = render::renderNoteEdits(take, notes, ProcessingMode::advanced);
    EXPECT_TRUE(bitExact(take, rendered, 0, frame(0.8))) << c.key;
    EXPECT_TRUE(bitExact(take, rendered, frame(1.6), take.frames())) << c.key;
    if (c.silenced)
      EXPECT_EQ(rms(rendered, 0.81, 1.59), 0.0) << c.key;
    else
      EXPECT_TRUE(bitExact(take, rendered, 0, take.frames())) << c.key;
  }
}

TEST(NoteRender, SpanEdgesAreCrossFadedWithoutAJump) {
  const auto take = sing(kThreeNotes, 2.0);
  std::vector<NoteRecord> notes{note(0.2, 0.7, 57), note(0.8, 1.6, 60), note(1.7, 1.95, 64)};
  notes[0].setMuted(true);  // the note is sounding at both edges of the cut
  // Moves the span inside the sung note, which lasts from 0.2 to 0.7 s, so that both cuts fall
  // where the signal is loud and a hard cut would click.
  notes[0].json()["start_time"] = 0.3;
  notes[0].json()["end_time"] = 0.6;
  const auto rendered = render::renderNoteEdits(take, notes, ProcessingMode::advanced);
  float largestStep = 0, originalStep = 0;
  // Covers 50 ms beyond each edge and compares the largest jump between neighbouring samples
  // before and after; the 5% margin below allows for the slope the fade adds.
  for (auto i = frame(0.25); i < frame(0.65); ++i) {
    largestStep = std::max(largestStep, std::abs(rendered.samples[i + 1] - rendered.samples[i]));
    originalStep = std::max(originalStep, std::abs(take.samples[i + 1] - take.samples[i]));
  }
  EXPECT_LE(largestStep, originalStep * 1.05f);
  EXPECT_GT(rms(rendered, 0.3 + 0.003, 0.31), 0.0);  // still fading out, not cut
}

TEST(NoteRender, VibratoScaleFlattensOrDeepensTheVibrato) {
  const auto take = sing({{0.2, 1.4, 62.0, 5.5, 50.0}}, 1.6);
  // Whole cycles keep the mean from leaning towards the half of the swing that a partial cycle
  // would add.
  const double from = 0.4, to = 0.4 + 4 / 5.5;  // four whole vibrato cycles
  const auto original = pitchesIn(take, from, to);
  const double before = stdDevCents(original);
  // The source must have a clear vibrato, because `before` is the divisor of the ratio below.
  ASSERT_GT(before, 25.0);
  for (const double scale : {0.0, 2.0}) {
    auto edited = note(0.2, 1.4, 62);
    edited.setVibratoScale(scale);
    const auto rendered = render::renderNoteEdits(take, {edited}, ProcessingMode::advanced);
    const auto pitches = pitchesIn(rendered, from, to);
    // The spread should grow by the scale itself: up to 0.35 of it may remain at 0, and 1.65 to
    // 2.35 times is accepted at 2. The mean pitch must hold to 5 cents.
    EXPECT_NEAR(stdDevCents(pitches) / before, scale, 0.35) << scale;
    EXPECT_NEAR(mean(pitches), mean(original), 0.05) << scale;
  }
}

}  // namespace
}  // namespace tessaly::server::test
