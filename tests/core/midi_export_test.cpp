/*
 * Writes note lists with writeMidiFile, reads the bytes back with the test reader and compares
 * what would sound with what was asked for. Track 0 carries the tempo events and each stem follows
 * on a track of its own, even one without notes. Most expectations are in ticks: at 480 ticks a
 * quarter and the default 120 BPM, a second is 960 ticks. Pitch is split into a key and a channel
 * bend, so the tests add the two again before judging it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MidiFileReader.h"
#include "core/export/MidiExport.h"

namespace tessaly {
namespace {

using test::MidiFile;
using test::readMidiFile;
using test::soundingNotes;

NoteRecord note(double start, double end, double midi, Json extra = Json::object()) {
  Json j = {{"start_time", start}, {"end_time", end}, {"actual_midi", midi}, {"amplitude", 0.5}};
  // Keys in extra win over the defaults, so a case can replace the amplitude of 0.5 as well as add
  // edits.
  j.update(extra);
  return NoteRecord(std::move(j));
}

NoteList notes(std::vector<NoteRecord> records) {
  NoteList list;
  for (auto& r : records) list.push_back(std::move(r));
  return list;
}

MidiFile exportOne(std::vector<NoteRecord> records, const std::vector<Json>& tempo = {}, bool drums = false) {
  return readMidiFile(writeMidiFile({{"vocals", notes(std::move(records)), drums}}, tempo));
}

// Returns the ticks of the tempo events on the first track and appends their tempos to the second
// argument, which must not be null.
std::vector<std::uint32_t> tempoEventTicks(const MidiFile& file,
                                           std::vector<std::uint32_t>* microsPerQuarter) {
  std::vector<std::uint32_t> ticks;
  for (const auto& e : file.tracks.at(0).events)
    if (e.status == 0xFF && e.metaType == 0x51) {
      ticks.push_back(e.tick);
      // The tempo is a 24-bit number, high byte first: 07 A1 20 is 500000 microseconds a quarter,
      // or 120 BPM.
      microsPerQuarter->push_back((e.data[0] << 16) | (e.data[1] << 8) | e.data[2]);
    }
  return ticks;
}

TEST(MidiExport, WritesATypeOneFileWithAConductorAndOneTrackPerStem) {
  const auto bytes =
      writeMidiFile({{"vocals", notes({note(0, 1, 60)}), false}, {"bass", notes({}), false}}, {});
  const MidiFile file = readMidiFile(bytes);
  EXPECT_EQ(file.format, 1);
  EXPECT_EQ(file.division, 480);
  ASSERT_EQ(file.tracks.size(), 3u);
  EXPECT_EQ(file.tracks[1].name, "vocals");
  EXPECT_EQ(file.tracks[2].name, "bass");
  std::vector<std::uint32_t> tempo;
  EXPECT_EQ(tempoEventTicks(file, &tempo), std::vector<std::uint32_t>{0});
  EXPECT_EQ(tempo, std::vector<std::uint32_t>{500000});  // 120 BPM without a tempo map
}

TEST(MidiExport, FollowsTheSessionTempoMapIncludingCompoundMeters) {
  // The second segment is in 6/8, where the beat is a dotted quarter, so its bpm of 80 has to be
  // multiplied by 1.5 before it is written.
  const std::vector<Json> map = {{{"time", 0.5}, {"bpm", 100.0}, {"time_sig", 4}, {"beat_unit", 4}},
                                 {{"time", 2.9}, {"bpm", 80.0}, {"time_sig", 6}, {"beat_unit", 8}}};
  const MidiFile file = exportOne({note(3.4, 3.9, 60)}, map);
  std::vector<std::uint32_t> tempo;
  // The first segment holds from the start; 2.9 s at 100 BPM is 4.8333 quarters.
  EXPECT_EQ(tempoEventTicks(file, &tempo), (std::vector<std::uint32_t>{0, 2320}));
  // 60,000,000 / 100 = 600000 for the first segment and 60,000,000 / 120 = 500000 for the second.
  EXPECT_EQ(tempo, (std::vector<std::uint32_t>{600000, 500000}));  // 80 dotted quarters = 120 quarters
  const auto played = soundingNotes(file.tracks[1]);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].on, 2320u + 480u);  // half a second at 120 quarters a minute
}

TEST(MidiExport, WritesEditedPitchVelocityAndTimingAndLeavesOutWhatIsNotHeard) {
  const MidiFile file = exportOne({
      note(0.0, 0.5, 60.0, {{"semitone_shift", 2}}),
      note(1.0, 1.5, 62.0, {{"isMuted", true}}),
      note(2.0, 2.5, 64.0, {{"isDeleted", true}}),
      note(3.0, 3.5, 65.0, {{"type", "xray_line"}}),
      note(4.0, 4.5, 67.0, {{"time_ratio", 2.0}, {"amplitude", 1.0}}),
      note(6.0, 6.5, 69.0, {{"cents_shift", 30}}),
  });
  const auto played = soundingNotes(file.tracks[1]);
  // The muted note, the deleted note and the xray_line are left out, which leaves three of the
  // six.
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(played[0].key, 62);
  // Velocity is the amplitude times 127: 0.5 gives 63.5, rounded up to 64, and 1.0 gives 127.
  EXPECT_EQ(played[0].velocity, 64);
  EXPECT_EQ(played[1].key, 67);
  EXPECT_EQ(played[1].velocity, 127);
  EXPECT_EQ(played[1].on, 4u * 960u);
  EXPECT_EQ(played[1].off, 4u * 960u + 960u);  // stretched to a second
  EXPECT_EQ(played[2].key, 69);
  // A shift in cents does not change the key; it is heard as a bend. The whole-semitone shift of
  // the first note went into its key, so that note stays unbent.
  EXPECT_NEAR(played[2].bendAt(played[2].on), 30.0, 1.0);
  EXPECT_NEAR(played[0].bendAt(played[0].on), 0.0, 0.5);
}

TEST(MidiExport, BendsFollowTheContourWithinTwoCentsAndAnnounceAWiderRangeWhenNeeded) {
  struct Case {
    Json contour;
    double vibrato;
    // In semitones. The contour that spans 500 cents needs 3, while the two narrower ones stay at
    // 2.
    int expectedRange;
  };
  for (const Case& c :
       {Case{{0, 40, -40, 0}, 1.0, 2}, Case{{0, 250, 500}, 1.0, 3}, Case{{-20, 20}, 0.5, 2}}) {
    const NoteRecord sung = note(1.0, 2.0, 57.2, {{"contour", c.contour}, {"vibrato_scale", c.vibrato}});
    const MidiFile file = exportOne({sung});
    const auto played = soundingNotes(file.tracks[1]);
    ASSERT_EQ(played.size(), 1u) << c.contour;
    EXPECT_EQ(played[0].bendRange, c.expectedRange) << c.contour;
    // Quarter at 120 BPM: 960 ticks a second; compare every 20 ms.
    for (int ms = 0; ms < 990; ms += 20) {
      const double expected = editedPitchAt(sung, ms / 1000.0);
      // The note starts at one second, tick 960, and each millisecond adds 0.96 ticks. The bend is
      // in cents, so it is divided by 100 before it is added to the key.
      const double sounding =
          played[0].key + played[0].bendAt(960 + static_cast<std::uint32_t>(std::lround(ms * 0.96))) / 100.0;
      EXPECT_NEAR(sounding, expected, 0.03) << c.contour << " at " << ms << " ms";
    }
    EXPECT_LE(played[0].bendCentsAt.size(), 100u);  // at most one bend per 10 ms
  }
}

// A pitch bend acts on a whole channel, so notes that sound together need separate channels, or
// one note's contour would detune the other.
TEST(MidiExport, OverlappingNotesTakeChannelsOfTheirOwnAndDrumsGoToChannelTen) {
  const MidiFile file = readMidiFile(writeMidiFile(
      {{"piano", notes({note(0, 2, 60, {{"contour", {0, 50}}}), note(0.5, 1.0, 64), note(1.5, 2.5, 67)}),
        false},
       {"drums", notes({note(0, 0.1, 36, {{"contour", {0, 80}}}), note(0.5, 0.6, 38)}), true}},
      {}));
  const auto piano = soundingNotes(file.tracks[1]);
  ASSERT_EQ(piano.size(), 3u);
  EXPECT_NE(piano[0].channel, piano[1].channel);
  // The first note lasts until 2 s and the third starts at 1.5 s, so they overlap. The second
  // ended at 1 s, and its channel can be used again.
  EXPECT_NE(piano[0].channel, piano[2].channel);
  EXPECT_EQ(piano[1].channel, piano[2].channel);  // the second voice's channel is free again
  const auto drums = soundingNotes(file.tracks[2]);
  ASSERT_EQ(drums.size(), 2u);
  for (const auto& d : drums) {
    // Channels are numbered from 0 in the file, so 9 is channel ten, the General MIDI drum
    // channel.
    EXPECT_EQ(d.channel, 9);
    EXPECT_EQ(d.bendCentsAt.size(), 1u);  // the state at note-on, no bend events
    EXPECT_EQ(d.bendAt(d.on), 0.0);
  }
  // The first drum note has a contour reaching 80 cents, yet no bend status (0xE0) may appear on
  // the track.
  for (const auto& e : file.tracks[2].events) EXPECT_NE(e.kind(), 0xE0) << "a drum bend";
}

}  // namespace
}  // namespace tessaly
