// The timeline's questions of the active stem's notes, answered through the
// time index: which note a pointer is on, which row sounds, the synth level,
// each with the end (stored or drawn) and the notes its rule reads.

#include <gtest/gtest.h>

#include "core/timeline/NoteView.h"

namespace tessaly {
namespace {

NoteRecord note(double start, double end, double midi, Json extra = Json::object()) {
  Json j{{"start_time", start}, {"end_time", end}, {"actual_midi", midi}};
  for (auto& [k, v] : extra.items()) j[k] = v;
  return NoteRecord(std::move(j));
}

class NoteViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notes.push_back(note(0.0, 1.0, 60, {{"isMuted", true}, {"amplitude", 0.9}}));      // 0
    notes.push_back(note(0.0, 1.0, 64, {{"time_ratio", 2.0}, {"amplitude", 0.3}}));    // 1: drawn to 2 s
    notes.push_back(note(0.5, 3.0, 67, {{"isDeleted", true}}));                        // 2
    notes.push_back(note(0.5, 3.0, 67, {{"type", "xray_line"}, {"amplitude", 0.2}}));  // 3
    notes.push_back(note(0.5, 3.0, 0));                                                // 4: MIDI 0
    notes.push_back(note(2.5, 4.0, 72, {{"amplitude", 0.6}}));                         // 5
    notes.push_back(note(2.5, 4.0, 72));                                               // 6: under 5
    view.update(notes);
  }
  NoteList notes;
  NoteView view;
  const TimelineGeometry geometry{100.0, 10.0, 84};  // rows 10 px, MIDI 84 at the top
};

TEST_F(NoteViewTest, SynthLevelAndRegisterReadTheirOwnEnds) {
  struct Case {
    double time;
    double level;            // first neither deleted nor muted, to the drawn end
    std::optional<int> row;  // median sounding row, to the stored end
  };
  for (const Case& c : {Case{0.2, 0.3, 64},  // the muted note sounds for the register
                        Case{1.5, 0.3, 67},  // drawn on, stored end passed; the xray line and MIDI 0 sound
                        Case{2.0, 0.3, 67},  // the drawn end included
                        Case{2.7, 0.2, 72},  // the meter hears the xray line
                        Case{3.5, 0.6, 72},  // the earlier of two equal notes
                        Case{4.5, 0.0, std::nullopt}}) {
    EXPECT_DOUBLE_EQ(view.synthLevel(c.time), c.level) << c.time;
    EXPECT_EQ(view.soundingRegister(c.time), c.row) << c.time;
  }
}

TEST_F(NoteViewTest, HitTestFindsTheFirstDrawnNoteUnderThePointer) {
  // The band a note is grabbed by is centred on its row's top.
  const auto bandCentre = [&](double pitch) { return geometry.rowTop(pitch); };
  struct Case {
    double x, y;
    std::optional<std::size_t> hit;
  };
  for (const Case& c : {Case{50, bandCentre(64), 1}, Case{150, bandCentre(64), 1},  // the drawn length
                        Case{200, bandCentre(64), std::nullopt},                    // its end excluded
                        Case{100, bandCentre(67), std::nullopt},                    // deleted, xray line
                        Case{300, bandCentre(72), 5},                               // the first of two
                        Case{300, bandCentre(72) - 5 - 24 + 0.01, 5},               // inside the band
                        Case{300, bandCentre(72) - 5 - 24 - 0.01, std::nullopt},
                        Case{10, bandCentre(60), 0}}) {  // muted notes are hit
    EXPECT_EQ(view.hitTest(geometry, c.x, c.y), c.hit) << c.x << ", " << c.y;
  }
}

TEST_F(NoteViewTest, AtFindsTheNoteOnARowAtATime) {
  struct Case {
    double time, pitch, reach;
    std::optional<std::size_t> found;
  };
  for (const Case& c :
       {Case{1.5, 64.0, 0.1, 1},                                      // drawn on past its stored end
        Case{1.5, 64.4, 0.5, 1},                                      // within half a row above
        Case{1.5, 63.5, 0.5, std::nullopt},                           // the row half a row above excluded
        Case{1.5, 63.6, 0.5, 1}, Case{1.0, 67.0, 0.5, std::nullopt},  // deleted and xray lines are not found
        Case{3.0, 72.0, 0.5, 5},                                      // the first of two
        Case{4.0, 72.0, 0.5, std::nullopt}}) {
    EXPECT_EQ(view.at(c.time, c.pitch, c.reach), c.found) << c.time << ", " << c.pitch;
  }
}

TEST_F(NoteViewTest, RebuildsOnlyWhenTheNotesChange) {
  const SharedDisplayNotes before = view.notes();
  EXPECT_FALSE(view.update(notes));
  NoteList copy = notes;
  EXPECT_FALSE(view.update(copy)) << "a copy holds the same notes";
  copy.push_back(note(5.0, 6.0, 50, {{"amplitude", 0.4}}));
  EXPECT_TRUE(view.update(copy));
  EXPECT_NE(view.notes(), before);
  EXPECT_DOUBLE_EQ(view.synthLevel(5.5), 0.4);
}

}  // namespace
}  // namespace tessaly
