// The note synthesizer and the WAV writer: where notes start and stop, what
// pitch they sound at, how the buffer is kept from clipping, and the bytes of
// the file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "AudioFixtures.h"
#include "audio/synth/NoteSynth.h"
#include "audio/wav/WavWriter.h"

namespace tessaly::audio::test {
namespace {

// Renders notes given as JSON into sample buffers and compares them with positions, pitches and
// bytes worked out beforehand. The literals become the note list that renderNotes takes;
// soundingRange and measuredFrequency then read start, end and pitch back from the buffer alone.
// Other tests call the pitch, oscillator and clipping functions directly or check the header
// fields of an encoded WAV, and the last one plays such bytes through the engine.
NoteList notesOf(std::initializer_list<Json> notes) {
  NoteList list;
  for (const Json& note : notes) list.push_back(NoteRecord(note));
  return list;
}

// First and one-past-last sample that is not silent.
std::pair<size_t, size_t> soundingRange(const std::vector<float>& buffer) {
  size_t first = buffer.size(), last = 0;
  for (size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] != 0.f) {
      first = std::min(first, i);
      last = i + 1;
    }
  }
  return {first, last};
}

// Frequency from the zero crossings of a steady stretch.
double measuredFrequency(const std::vector<float>& buffer, size_t from, size_t count) {
  // Counts only crossings from below zero upwards, one per period of a plain wave, so n crossings
  // span n − 1 periods. The stretch must hold at least two of them, as the division uses the
  // distance from first to last.
  int crossings = 0;
  size_t firstCrossing = 0, lastCrossing = 0;
  for (size_t i = from + 1; i < from + count; ++i) {
    if (buffer[i - 1] < 0.f && buffer[i] >= 0.f) {
      if (crossings++ == 0) firstCrossing = i;
      lastCrossing = i;
    }
  }
  return (crossings - 1) * 44100.0 / static_cast<double>(lastCrossing - firstCrossing);
}

TEST(NoteSynth, aNoteSoundsFromItsStartThroughItsRelease) {
  const SynthSettings settings;  // attack 0.01, decay 0.05, sustain 0.8, release 0.15
  struct Case {
    const char* what;
    Json note;
    size_t first, last;
  };
  // Sample positions at 44100 Hz: the first case lasts 22050 + 6615 for the release = 28665
  // samples. The last begins 8820 samples before the buffer and lasts 17640 + 6615, which leaves
  // 15435; its attack is over by sample 0, so that sample already sounds.
  const Case cases[] = {
      {"0.5 s plus the 0.15 s release",
       {{"start_time", 1.0}, {"end_time", 1.5}, {"actual_midi", 60}},
       44101,
       44100 + 28665},
      {"time_ratio 2 doubles the length from the same start",
       {{"start_time", 1.0}, {"end_time", 1.5}, {"time_ratio", 2.0}},
       44101,
       44100 + 50715},
      {"a note past the end is cut at the buffer end",
       {{"start_time", 2.9}, {"end_time", 4.0}},
       127891,
       132300},
      {"a note before zero keeps only its audible part", {{"start_time", -0.2}, {"end_time", 0.2}}, 0, 15435},
  };
  for (const Case& c : cases) {
    const auto buffer = renderNotes(notesOf({c.note}), settings, 3.0);
    ASSERT_EQ(buffer.size(), 132300u);
    const auto [first, last] = soundingRange(buffer);
    // Sample 0 of a note has envelope 0 (attack rising from 0) and is silent.
    EXPECT_EQ(first, c.first) << c.what;
    EXPECT_EQ(last, c.last) << c.what;
  }
}

TEST(NoteSynth, envelopeEdgesAndSkippedNotes) {
  SynthSettings settings;
  settings.waveform = Waveform::square;
  // The sound lasts just the 0.1 s decay, 4410 samples; the 1.0 s note length and the 0.15 s
  // release add nothing to a level of zero.
  settings.adsr = {0.0, 0.1, 0.0, 0.15};  // no attack, nothing sustained
  const auto buffer = renderNotes(notesOf({{{"start_time", 0.0}, {"end_time", 1.0}}}), settings, 1.5);
  EXPECT_NE(buffer[0], 0.f) << "zero attack starts at full level";
  const auto [first, last] = soundingRange(buffer);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 4410u) << "zero sustain ends the sound after attack and decay";

  const auto skipped = renderNotes(notesOf({{{"start_time", 0.0}, {"end_time", 1.0}, {"isMuted", true}},
                                            {{"start_time", 0.0}, {"end_time", 1.0}, {"isDeleted", true}},
                                            {{"start_time", 0.0}, {"end_time", 1.0}, {"isDeleted", "true"}}}),
                                   SynthSettings{}, 1.5);
  // 1.0 s plus the default 0.15 s release: 44100 + 6615. The string "true" is not the boolean, so
  // that note is kept.
  EXPECT_EQ(soundingRange(skipped).second, 50715u) << "only the note whose flag is not exactly true sounds";

  EXPECT_EQ(renderNotes(NoteList{}, settings, 0.5), std::vector<float>(22050, 0.f));
  EXPECT_TRUE(renderNotes(NoteList{}, settings, -1.0).empty());
  // 0.00001 × 44100 = 0.441, which becomes one sample.
  EXPECT_EQ(renderNotes(NoteList{}, settings, 0.00001).size(), 1u) << "the length rounds up";
}

TEST(NoteSynth, pitchFollowsTheNoteOrItsContour) {
  SynthSettings plain;
  plain.waveform = Waveform::sine;
  plain.useXrayContour = false;
  const Json note = {{"start_time", 0.0}, {"end_time", 1.0},    {"actual_midi", 69},
                     {"cents_shift", 50}, {"display_midi", 70}, {"contour", {0, 100}}};
  const auto buffer = renderNotes(notesOf({note}), plain, 1.0);
  // 69 plus 50 cents is 69.5, about 452.9 Hz; display_midi and the contour have no say while
  // useXrayContour is off. Starting at 4410 skips the attack and decay.
  EXPECT_NEAR(measuredFrequency(buffer, 4410, 30000), 440 * std::pow(2.0, 0.5 / 12), 0.5);

  const NoteRecord record(note);
  EXPECT_DOUBLE_EQ(_pitchForSample(0, record, 44100, plain, false), 69.5);
  SynthSettings contour;
  // The contour runs from 0 to 100 cents over the note, on top of display_midi.
  EXPECT_DOUBLE_EQ(_pitchForSample(0, record, 44100, contour, true), 70.5);
  // Halfway: 70 + 0.5 from cents_shift + 0.5 from the contour's 50 cents.
  EXPECT_DOUBLE_EQ(_pitchForSample(22050, record, 44100, contour, true), 71.0);
  EXPECT_DOUBLE_EQ(_pitchForSample(44100, record, 44100, contour, true), 71.5);
  EXPECT_DOUBLE_EQ(_pitchForSample(50000, record, 44100, contour, true), 71.5)
      << "the release holds the last value";
  // 40 cents × 0.5 is 0.2 semitones on top of 60. A single value leaves nothing to interpolate, so
  // the note length of 0 passed below must not matter.
  const NoteRecord scaled(Json{{"actual_midi", 60}, {"vibrato_scale", 0.5}, {"contour", {40}}});
  EXPECT_NEAR(_pitchForSample(100, scaled, 0, contour, true), 60.2, 1e-12)
      << "one value; base from actual_midi";
  // An empty note falls back to pitch 60, even with the contour asked for.
  EXPECT_DOUBLE_EQ(_pitchForSample(0, NoteRecord(Json::object()), 10, contour, true), 60.0);
}

TEST(NoteSynth, oscillatorShapes) {
  EXPECT_DOUBLE_EQ(oscillator(Waveform::sine, M_PI / 2), 1.0);
  EXPECT_DOUBLE_EQ(oscillator(Waveform::square, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(oscillator(Waveform::square, 4.0), -1.0);
  EXPECT_NEAR(oscillator(Waveform::triangle, M_PI / 4), 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(oscillator(Waveform::saw, 0.0), -1.0);
  EXPECT_DOUBLE_EQ(oscillator(Waveform::saw, M_PI), 0.0);
  EXPECT_DOUBLE_EQ(oscillator(Waveform::saw, 3 * M_PI), 0.0) << "saw wraps per turn";
}

TEST(NoteSynth, overlappingNotesAreScaledToAPeakOfOneQuieterOnesAreNot) {
  SynthSettings settings;
  settings.waveform = Waveform::square;
  settings.adsr = {0.0, 0.0, 1.0, 0.1};
  // Eight equal notes run in phase, so their levels add up to about 8 × 0.25 = 2 and force the
  // scaling.
  NoteList chord;
  for (int i = 0; i < 8; ++i)
    chord.push_back(NoteRecord(Json{{"start_time", 0.0}, {"end_time", 0.5}, {"actual_midi", 60}}));
  auto loud = renderNotes(chord, settings, 0.5);
  EXPECT_LE(peak(loud), 8 * 0.25 + 1e-6) << "each note adds at most about 0.25";
  EXPECT_GT(peak(loud), 1.0);
  preventClipping(loud);
  EXPECT_FLOAT_EQ(static_cast<float>(peak(loud)), 1.f);

  std::vector<float> quiet = {0.5f, -0.25f, 0.1f};
  preventClipping(quiet);
  // Exact equality: a peak below 1 must leave the samples untouched rather than raise them to full
  // level.
  EXPECT_EQ(quiet, (std::vector<float>{0.5f, -0.25f, 0.1f}));
}

TEST(WavWriter, headerAndSampleBytes) {
  const auto empty = encodeWav(std::vector<float>{});
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(std::memcmp(empty.data(), "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(empty.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(std::memcmp(empty.data() + 36, "data", 4), 0);

  const auto wav = encodeWav(std::vector<float>{1.f, -1.f, 2.f, -2.f, 0.5f, -0.00001f});
  ASSERT_EQ(wav.size(), 44u + 12u);
  auto u32 = [&](size_t at) { return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | wav[at + 3] << 24; };
  auto u16 = [&](size_t at) { return wav[at] | wav[at + 1] << 8; };
  // The RIFF size leaves out the first 8 bytes of the file: 56 − 8 = 48.
  EXPECT_EQ(u32(4), 12u + 36u);
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1);
  EXPECT_EQ(u16(22), 1);
  EXPECT_EQ(u32(24), 44100u);
  EXPECT_EQ(u32(28), 88200u);
  EXPECT_EQ(u16(32), 2);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(u32(40), 12u);
  // −2.0 gives 0x00 0x80, −32768, one below the −32767 of −1.0: the scaled value is limited to the
  // 16-bit range, not the input to ±1.
  const std::vector<std::uint8_t> samples(wav.begin() + 44, wav.end());
  // 1.0 → 32767, −1.0 → −32767, beyond ±1 clamped, 0.5 → 16384 (16383.5 away
  // from zero), a tiny negative value → 0.
  EXPECT_EQ(samples, (std::vector<std::uint8_t>{0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x40,
                                                0x00, 0x00}));
}

TEST(NoteSynth, wavBytesPlayBackThroughTheEngine) {
  SynthSettings settings;
  settings.waveform = Waveform::sine;
  const auto bytes = renderNotesToWavBytes(
      notesOf({{{"start_time", 0.0}, {"end_time", 0.5}, {"actual_midi", 69}}}), settings, 0.0);
  EXPECT_EQ(bytes.size(), 44u) << "a duration of 0 is a bare header";

  OfflineEngine engine;
  const auto tone = renderNotesToWavBytes(
      notesOf({{{"start_time", 0.0}, {"end_time", 1.0}, {"actual_midi", 69}}}), settings, 1.2);
  auto source = engine->loadMemory("synth_layer", tone);
  ASSERT_TRUE(source) << source.error();
  EXPECT_NEAR(*engine->sourceLength(*source), 1.2, 1e-9);
  ASSERT_TRUE(engine->play(*source));
  // The slice below runs from 0.25 to 0.75 s, past attack and decay and before the release, so the
  // level is steady.
  const auto left = channel(engine.render(1.0), 0);
  // Sustain 0.8 × gain 0.25, less the note's own low-pass (about 0.5 dB here).
  EXPECT_NEAR(toneLevel(slice(left, 11025, 22050), 440, 44100), 0.8 * 0.25 * 0.946, 0.005);
}

}  // namespace
}  // namespace tessaly::audio::test
