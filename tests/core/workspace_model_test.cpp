/*
 * Pins down the rules that the workspace state, the mixer and the pitch labels share. The state
 * tests start from a default-constructed state, change a few fields and read the derived values
 * back, so they also fix what the defaults are. The mixing tests check the volume rules as plain
 * functions first and then through the state, which has to find the drum bus by itself. The label
 * tests cover note names, colours and the distance of a note from its drawn row.
 */
#include <gtest/gtest.h>

#include "core/mixing/MixingRules.h"
#include "core/pitch/PitchLabels.h"
#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {
namespace {

// The result is dereferenced without a check, so pass only text that noteListFromJson accepts.
NoteList notesFrom(const char* json) {
  return *noteListFromJson(Json::parse(json));
}

TEST(WorkspaceModel, PitchAxisRangesFollowTheActiveStem) {
  const struct {
    const char* stem;
    int min, max, timelineMin, timelineMax;
  } cases[] = {
      {"", 36, 84, 36, 84},           {"vocals", 36, 84, 36, 84},  {"bass", 21, 72, 21, 72},
      {"contrabass", 21, 72, 21, 72}, {"tuba", 21, 72, 21, 72},    {"violin", 55, 108, 55, 108},
      {"flute", 55, 108, 55, 108},    {"piano", 21, 108, 21, 108}, {"original", 21, 108, 21, 108},
      {"drums", 36, 84, 35, 59},
  };
  // Drums are the one case where the two ranges differ: the axis keeps 36 to 84, as with no active
  // stem, while the timeline shows 35 to 59.
  for (const auto& c : cases) {
    TessalyDAWStateBase state;
    state.activeStem = c.stem;
    EXPECT_EQ(state.minMidi(), c.min) << c.stem;
    EXPECT_EQ(state.maxMidi(), c.max) << c.stem;
    EXPECT_EQ(state.timelineMinMidi(), c.timelineMin) << c.stem;
    EXPECT_EQ(state.timelineMaxMidi(), c.timelineMax) << c.stem;
  }
}

TEST(WorkspaceModel, RawNotesIsTheStoredListOfTheActiveStem) {
  TessalyDAWStateBase state;
  state.allStemsNotes.set("vocals", notesFrom(R"([{"actual_midi": 64}])"));
  EXPECT_TRUE(state.rawNotes().empty());  // no active stem
  EXPECT_EQ(state.mutableRawNotes(), nullptr);
  state.activeStem = "vocals";
  ASSERT_EQ(state.rawNotes().size(), 1u);
  // The write has to reach the list held in allStemsNotes, so mutableRawNotes() must point into
  // the map and not at a copy.
  state.mutableRawNotes()->mutableAt(0).setSemitoneShift(2);
  EXPECT_EQ(state.allStemsNotes.find("vocals")->at(0).semitoneShift(), 2);
  // A stem without a stored list reads as empty, the same as no active stem.
  state.activeStem = "bass";
  EXPECT_TRUE(state.rawNotes().empty());
}

TEST(WorkspaceModel, StemsWithXrayNeedANonNullContour) {
  TessalyDAWStateBase state;
  state.allStemsNotes.set("bass", notesFrom(R"([{"contour": [1, 2]}])"));
  state.allStemsNotes.set("empty", NoteList{});
  // Neither entry counts: the contour is null, and 5 is not an object. The list as a whole is
  // still accepted.
  state.allStemsNotes.set("nullcontour", notesFrom(R"([{"contour": null}, 5])"));
  state.allStemsNotes.set("plain", notesFrom(R"([{"actual_midi": 60}])"));
  // One note with a contour is enough, and an empty array counts as one because only null or a
  // missing key is ruled out.
  state.allStemsNotes.set("vocals", notesFrom(R"([{"actual_midi": 60}, {"contour": []}])"));
  EXPECT_EQ(state.getStemsWithXray(), (std::vector<std::string>{"bass", "vocals"}));
}

TEST(WorkspaceModel, ChannelStatesAreCreatedOnFirstUse) {
  TessalyDAWStateBase state;
  EXPECT_EQ(state.mixerState.keys(), (std::vector<std::string>{"master", "synth", "vocals", "instrumental"}));
  // The initial states are not muted, even for the layers created muted later.
  EXPECT_FALSE(state.getChannelState("synth").isMuted);
  EXPECT_FALSE(state.getChannelState("instrumental").isMuted);
  // "original" is not among the four initial keys, so this lookup creates it, and it starts muted.
  // "bass" is created the same way but starts audible.
  EXPECT_TRUE(state.getChannelState("original").isMuted);
  EXPECT_FALSE(state.getChannelState("bass").isMuted);
  EXPECT_TRUE(state.meterLevels.contains("bass"));
  EXPECT_TRUE(state.meterLevels.contains("synth"));
  // With the initial entries gone, the lookups below go through creation, where synth and
  // instrumental start muted.
  state.mixerState.clear();  // as after a new project
  EXPECT_TRUE(state.getChannelState("synth").isMuted);
  EXPECT_TRUE(state.getChannelState("instrumental").isMuted);
}

TEST(WorkspaceModel, BusyWhileAnyLongOperationRuns) {
  TessalyDAWStateBase state;
  EXPECT_FALSE(state.isBusy());
  for (bool TessalyDAWStateBase::*flag :
       {&TessalyDAWStateBase::isProcessing, &TessalyDAWStateBase::isRendering,
        &TessalyDAWStateBase::isExporting, &TessalyDAWStateBase::isSynthBusy,
        &TessalyDAWStateBase::isXrayProcessing, &TessalyDAWStateBase::isUploading}) {
    // A fresh state for each flag shows that one flag alone is enough.
    TessalyDAWStateBase busy;
    busy.*flag = true;
    EXPECT_TRUE(busy.isBusy());
  }
}

TEST(MixingRules, EffectiveVolumeTable) {
  struct Case {
    const char* name;
    std::string key;
    ChannelState track;
    ChannelState drums;
    std::vector<std::string> soloed;
    double expected;
  };
  // The plugin goes into the second slot; the other settings keep their defaults.
  auto state = [](double volume, bool muted = false, const char* slot = "None") {
    ChannelState s;
    s.volume = volume;
    s.isMuted = muted;
    s.plugin2 = slot;
    return s;
  };
  ChannelState hardCompressor = state(1.5, false, "Compressor");
  hardCompressor.compressorThreshold = -60;
  hardCompressor.compressorRatio = 20;
  const Case cases[] = {
      {"plain volume", "vocals", state(0.7), {}, {}, 0.7},
      {"muted track", "vocals", state(0.7, true), {}, {}, 0.0},
      {"soloed track keeps its volume", "vocals", state(0.9), {}, {"vocals"}, 0.9},
      {"another track soloed", "bass", state(0.9), {}, {"vocals"}, 0.0},
      {"drum member times bus", "kick", state(0.5), state(0.8), {}, 0.4},
      {"muted bus silences members", "snare", state(1.0), state(1.0, true), {}, 0.0},
      {"soloed drums pass members", "kick", state(0.5), state(0.8), {"drums"}, 0.4},
      {"soloed drums do not pass others", "bass", state(0.5), state(0.8), {"drums"}, 0.0},
      {"compressor make-up", "vocals", state(1.0, false, "Compressor"), {}, {}, 2.2022},
      {"clamped to 4", "vocals", hardCompressor, {}, {}, 4.0},
  };
  // A drum member is multiplied by its bus, so kick gives 0.5 * 0.8 = 0.4, and a solo on "drums"
  // lets it through. Bass does not belong to the bus: the same solo silences it. The tolerance is
  // there because 2.2022 is a rounded gain.
  for (const Case& c : cases) {
    OrderedSet soloed;
    for (const auto& k : c.soloed) soloed.insert(k);
    EXPECT_NEAR(effectiveVolume(c.key, c.track, c.drums, soloed), c.expected, 1e-4) << c.name;
  }
  // The bus key itself yields 0 as a stem voice, while a member keeps the volume passed in.
  EXPECT_EQ(stemVoiceVolume("drums", 0.9), 0.0);
  EXPECT_EQ(stemVoiceVolume("kick", 0.9), 0.9);
}

TEST(MixingRules, StateLooksUpTheDrumBus) {
  TessalyDAWStateBase state;
  // The assignments work only because getChannelState returns a reference to the stored entry. The
  // result is then 0.8 * 0.5 = 0.4.
  state.getChannelState("drums").volume = 0.5;
  state.getChannelState("hihat").volume = 0.8;
  EXPECT_DOUBLE_EQ(state.getEffectiveVolume("hihat"), 0.4);
  state.getChannelState("drums").isMuted = true;
  EXPECT_EQ(state.getEffectiveVolume("hihat"), 0.0);
}

TEST(MixingRules, MasterPluginsAndFrequencies) {
  EXPECT_NEAR(compressorMakeupGain(-24, 3.5), 2.2022, 1e-4);
  EXPECT_DOUBLE_EQ(sliderToFrequency(0), 20.0);
  EXPECT_DOUBLE_EQ(sliderToFrequency(1), 20000.0);
  // The slider follows a cubic curve: 0.5 cubed is 1/8, so the middle lies at 20 + 2497.5 = 2517.5
  // Hz, far below the middle of the range.
  EXPECT_DOUBLE_EQ(sliderToFrequency(0.5), 20.0 + 19980.0 / 8);

  ChannelState master;
  master.volume = 0.8;
  EXPECT_DOUBLE_EQ(masterOutputVolume(master), 0.8);
  master.plugin4 = "Compressor";
  EXPECT_NEAR(masterOutputVolume(master), 0.8 * 2.2022, 1e-3);
  // Mute wins over the make-up gain.
  master.isMuted = true;
  EXPECT_EQ(masterOutputVolume(master), 0.0);

  ChannelState slots;
  slots.plugin1 = "Compressor";
  slots.plugin2 = "EQ";
  slots.plugin3 = "EQ";
  slots.plugin4 = "Reverb";
  // The order is fixed and does not follow the slots: the compressor sits in slot 1 but comes
  // last. EQ fills two slots and is listed once.
  EXPECT_EQ(presentPlugins(slots), (std::vector<Plugin>{Plugin::reverb, Plugin::eq, Plugin::compressor}));
  EXPECT_EQ(stemReverbWet(slots), 0.5);
  slots.reverbMix = 0.2;
  EXPECT_EQ(stemReverbWet(slots), 0.2);
}

TEST(PitchLabels, NamesAndDeviationColours) {
  // The octave is the number divided by 12, less one: 60 / 12 - 1 = 4, and 21 gives octave 0 with
  // remainder 9, an A. A negative pitch class wraps, so -1 reads as 11.
  EXPECT_EQ(noteName(60), "C4");
  EXPECT_EQ(noteName(49), "C#3");
  EXPECT_EQ(noteName(69), "A4");
  EXPECT_EQ(noteName(21), "A0");
  EXPECT_EQ(pitchClassName(-1), "B");

  const struct {
    double cents;
    std::uint32_t colour;
  } colours[] = {{0, kInTuneColor},         {10, kInTuneColor},      {-10, kInTuneColor},
                 {10.5, kSlightlyOffColor}, {25, kSlightlyOffColor}, {-25, kSlightlyOffColor},
                 {25.5, kOffPitchColor},    {-40, kOffPitchColor}};
  // Both limits belong to the milder colour, 10 to in tune and 25 to slightly off, and the sign
  // does not matter.
  for (const auto& c : colours) EXPECT_EQ(deviationColor(c.cents), c.colour) << c.cents;
}

TEST(PitchLabels, DeviationIsMeasuredFromTheDrawnRow) {
  const struct {
    const char* note;
    int displayMidi;
    int cents;
  } cases[] = {
      {R"({"actual_midi": 60.2})", 60, 20},
      {R"({"actual_midi": 59.7})", 60, -30},
      {R"({"actual_midi": 60.2, "xray_cents": -5})", 60, -5},
      {R"({"actual_midi": 60.2, "semitone_shift": 2, "cents_shift": -20})", 62, 0},
      {R"({"actual_midi": 60.4, "cents_shift": 30})", 61, -30},
  };
  // The row is the shifted pitch rounded to a semitone, and the deviation is what remains. For the
  // last case 60.4 + 0.30 = 60.7 is drawn on row 61, 30 cents below it. A stored xray_cents takes
  // precedence over this sum, so the third case gives -5 and not 20.
  for (const auto& c : cases) {
    const NoteRecord note(Json::parse(c.note));
    EXPECT_EQ(displayMidiFor(note), c.displayMidi) << c.note;
    EXPECT_EQ(deviationCents(note, c.displayMidi), c.cents) << c.note;
  }
}

}  // namespace
}  // namespace tessaly
