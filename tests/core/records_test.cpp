/*
 * Checks how the stored records are turned into JSON and back, and how they behave when the JSON
 * is incomplete or wrong. Channel states, contour points and markers are converted by functions
 * that return a result, so wrong kinds show up as a failed ok(). NoteRecord instead wraps its JSON
 * and answers each getter from it, falling back to a default, so building one from odd input does
 * not fail. The last test covers SynthSettings, which is copied in code and not read from JSON
 * here.
 */
#include <gtest/gtest.h>

#include "core/json/Json.h"
#include "core/records/ChannelState.h"
#include "core/records/ContourPoint.h"
#include "core/records/NoteRecord.h"
#include "core/records/SessionRecords.h"
#include "core/records/SynthSettings.h"

namespace tessaly {
namespace {

TEST(ChannelStateJson, WritesEveryKeyInDeclarationOrder) {
  const Json json = toJson(ChannelState{});
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The vector comparison fixes both the set of keys and their order, so a new channel field has
  // to be added here at the place where it is written.
  EXPECT_EQ(keys, (std::vector<std::string>{"volume", "pan", "isMuted", "isSoloed", "plugin1", "plugin2",
                                            "plugin3", "plugin4", "reverbMix", "reverbRoomSize", "eqCutoff",
                                            "eqLowGain", "eqMidGain", "eqHighGain", "overdriveAmount",
                                            "compressorThreshold", "compressorRatio", "rmsEnvelope"}));
  // An empty envelope is written as an empty array and not as null.
  EXPECT_TRUE(json["rmsEnvelope"].is_array());
}

TEST(ChannelStateJson, RoundTripsEveryField) {
  ChannelState s;
  s.volume = 1.25;
  s.pan = -0.4;
  s.isMuted = true;
  s.isSoloed = true;
  s.plugin1 = "Reverb";
  s.plugin3 = "Compressor";
  s.reverbMix = 0.3;
  s.reverbRoomSize = 0.9;
  s.eqCutoff = 0.75;
  s.eqLowGain = -3;
  s.eqMidGain = 2;
  s.eqHighGain = 1.5;
  s.overdriveAmount = 0.6;
  s.compressorThreshold = -40;
  s.compressorRatio = 8;
  s.rmsEnvelope = {0.1, 0.5, 0.0};
  // Through text, as the autosave and project files carry it.
  const auto back = channelStateFromJson(Json::parse(toJson(s).dump()));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(ChannelStateJson, ReadsLeniently) {
  struct Case {
    const char* json;
    ChannelState expected;
  };
  // Each expected state is a default one with a single aspect changed, so any side effect on
  // another field fails the comparison. A cutoff of 20000 is limited to 1.0; a snake_case key is
  // read when the camelCase one is absent; with both present, camelCase wins, here -10 over -50.
  ChannelState clampedCutoff;
  clampedCutoff.eqCutoff = 1.0;
  ChannelState snakeThreshold;
  snakeThreshold.compressorThreshold = -30;
  ChannelState snakeRatio;
  snakeRatio.compressorRatio = 6;
  ChannelState camelWins;
  camelWins.compressorThreshold = -10;
  ChannelState integers;
  integers.volume = 1.0;
  integers.pan = -1.0;
  integers.rmsEnvelope = {1.0, 0.0};
  // Whole numbers are accepted where a double is stored, and null counts as absent.
  const Case cases[] = {
      {R"({})", ChannelState{}},
      {R"({"eqCutoff": 20000})", clampedCutoff},
      {R"({"compressor_threshold": -30})", snakeThreshold},
      {R"({"compressor_ratio": 6})", snakeRatio},
      {R"({"compressorThreshold": -10, "compressor_threshold": -50})", camelWins},
      {R"({"volume": 1, "pan": -1, "rmsEnvelope": [1, 0]})", integers},
      {R"({"volume": null, "unknownKey": "ignored"})", ChannelState{}},
  };
  for (const Case& c : cases) {
    const auto state = channelStateFromJson(Json::parse(c.json));
    ASSERT_TRUE(state.ok()) << c.json << ": " << state.error();
    EXPECT_EQ(*state, c.expected) << c.json;
  }
}

TEST(ChannelStateJson, RefusesValuesOfTheWrongKind) {
  // Leniency ends at the kind of a value: the number 1 is not a bool, and a single text among the
  // envelope's numbers refuses the whole state.
  for (const char* bad :
       {R"({"volume": "loud"})", R"({"isMuted": 1})", R"({"plugin1": 3})", R"({"rmsEnvelope": [0.1, "x"]})",
        R"({"rmsEnvelope": 0.5})", R"({"compressor_ratio": "3:1"})", R"([1, 2])"}) {
    EXPECT_FALSE(channelStateFromJson(Json::parse(bad)).ok()) << bad;
  }
}

TEST(NoteRecordDefaults, AbsentKeysReadAsTheirDefaults) {
  const NoteRecord note(Json::object());
  EXPECT_EQ(note.startTime(), 0.0);
  EXPECT_EQ(note.endTime(), 0.0);
  EXPECT_EQ(note.actualMidi(), 60.0);
  EXPECT_FALSE(note.displayMidi().has_value());
  EXPECT_EQ(note.semitoneShift(), 0);
  EXPECT_EQ(note.centsShift(), 0);
  EXPECT_EQ(note.timeRatio(), 1.0);
  EXPECT_EQ(note.vibratoScale(), 1.0);
  EXPECT_EQ(note.driftScale(), 1.0);
  EXPECT_EQ(note.amplitude(), 0.8);
  EXPECT_FALSE(note.isMuted());
  EXPECT_FALSE(note.isDeleted());
  EXPECT_EQ(note.type(), NoteType::note);
  // A missing contour is a null pointer, so callers have to test it before reading values.
  EXPECT_EQ(note.contour(), nullptr);
  EXPECT_FALSE(note.xrayCents().has_value());
  // An entry that is not an object behaves as a note with every default.
  EXPECT_EQ(NoteRecord(Json(42)).actualMidi(), 60.0);
}

TEST(NoteRecordDefaults, MutedAndDeletedCountOnlyWhenExactlyTrue) {
  // Unlike a channel state, which refuses "isMuted": 1, a note reads everything but a real true as
  // false and reports no error.
  const struct {
    Json value;
    bool counts;
  } cases[] = {{true, true}, {false, false}, {1, false}, {"true", false}, {nullptr, false}};
  for (const auto& c : cases) {
    const NoteRecord note(Json{{"isMuted", c.value}, {"isDeleted", c.value}});
    EXPECT_EQ(note.isMuted(), c.counts) << c.value.dump();
    EXPECT_EQ(note.isDeleted(), c.counts) << c.value.dump();
  }
}

TEST(NoteRecordDefaults, WritersKeepKeyOrder) {
  NoteRecord note(Json::parse(R"({"start_time": 1, "semitone_shift": 0, "end_time": 2})"));
  note.setSemitoneShift(3);
  note.setCentsShift(-20);
  // semitone_shift was present and changes in place, between the two times; cents_shift was absent
  // and goes to the end. Rewriting a note thus keeps the order of the keys it came with.
  EXPECT_EQ(note.json().dump(), R"({"start_time":1,"semitone_shift":3,"end_time":2,"cents_shift":-20})");
  // (2 - 1) s times the ratio 1.5 gives 1.5 s.
  EXPECT_DOUBLE_EQ(
      NoteRecord(Json::parse(R"({"start_time":1,"end_time":2,"time_ratio":1.5})")).stretchedDuration(), 1.5);
}

TEST(ContourPointJson, MissingElementsTakeDefaults) {
  // The elements are time, then pitch; a missing time reads as 0 and a missing pitch as 60. A
  // value that is present but of the wrong kind still fails, as the checks after the loop show.
  const struct {
    const char* json;
    ContourPoint expected;
  } cases[] = {{"[]", {0.0, 60.0}}, {"[1.5]", {1.5, 60.0}}, {"[2, 61.25]", {2.0, 61.25}}};
  for (const auto& c : cases) {
    const auto point = contourPointFromJson(Json::parse(c.json));
    ASSERT_TRUE(point.ok()) << c.json;
    EXPECT_EQ(*point, c.expected) << c.json;
  }
  EXPECT_FALSE(contourPointFromJson(Json::parse(R"(["a", 60])")).ok());
  EXPECT_FALSE(contourPointFromJson(Json::parse("{}")).ok());
}

TEST(MarkerJson, RoundTripsAndRefusesIncompleteMarkers) {
  const TimelineMarker m{"mk_1", 12.5, "Chorus"};
  EXPECT_EQ(toJson(m).dump(), R"({"id":"mk_1","time":12.5,"label":"Chorus"})");
  EXPECT_EQ(*timelineMarkerFromJson(toJson(m)), m);
  // Without its time a marker is refused, whereas a contour point would take a default.
  EXPECT_FALSE(timelineMarkerFromJson(Json::parse(R"({"id":"x","label":"y"})")).ok());
}

TEST(SynthSettingsRecord, CopyWithKeepsTheFixedRenderingConstants) {
  SynthSettings odd;
  odd.sampleRate = 22050;
  odd.outputGain = 1.0;
  odd.cutoffRatio = 9.0;
  // copyWith takes over only its three arguments. The sample rate, gain and cutoff ratio return to
  // their fixed values, whatever the source held.
  const SynthSettings copy = odd.copyWith(Waveform::sine, ADSR{}.copyWith(0.2), false);
  EXPECT_EQ(copy.sampleRate, 44100);
  EXPECT_EQ(copy.outputGain, 0.25);
  EXPECT_EQ(copy.cutoffRatio, 4.0);
  EXPECT_EQ(copy.waveform, Waveform::sine);
  // The envelope's own copyWith replaces the attack and leaves the sustain at its default.
  EXPECT_EQ(copy.adsr.attack, 0.2);
  EXPECT_EQ(copy.adsr.sustain, 0.8);
  EXPECT_FALSE(copy.useXrayContour);
  EXPECT_EQ(displayName(Waveform::triangle), "Triangle");
}

}  // namespace
}  // namespace tessaly
