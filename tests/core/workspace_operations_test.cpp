/*
 * Exercises the operations that edit a session and the pure calculations around it. The editing
 * tests call free functions on a state and read the changed fields back; where an operation needs
 * the time, the log or the audio volumes, a recording host supplies the clock and keeps what was
 * sent. The geometry tests work in pixels, seconds and semitones without a state. The last test
 * derives a manifest from a note list and checks that the list itself is left alone.
 */
#include <gtest/gtest.h>

#include "RecordingHost.h"
#include "core/analysis/ManifestEnrichment.h"
#include "core/workspace/ViewGeometry.h"
#include "core/workspace/WorkspaceOperations.h"

namespace tessaly {
namespace {

// Takes only text that noteListFromJson accepts, since the result is dereferenced unchecked.
NoteList notesFrom(const char* json) {
  return *noteListFromJson(Json::parse(json));
}

TEST(Markers, RefusesAMarkerWithinATenthOfASecond) {
  TessalyDAWStateBase state;
  test::RecordingHost host;
  // A fresh state already holds two markers, and this position is 0.05 s from the one at the
  // start. Exactly 0.1 s, tried next, is far enough.
  state.playheadTime = 0.05;
  EXPECT_FALSE(addMarkerAtCurrentPlayhead(state, host));
  EXPECT_EQ(state.markers.size(), 2u);
  ASSERT_EQ(host.logLines.size(), 1u);
  EXPECT_EQ(host.logLines[0].second, "Marker creation aborted: Too close to an existing marker.");

  state.playheadTime = 0.1;
  EXPECT_TRUE(addMarkerAtCurrentPlayhead(state, host));
  ASSERT_EQ(state.markers.size(), 3u);
  // The id is "mk_" plus the host clock, and the label number is the new size of the list. The
  // marker is appended, not sorted in by time, so it stands after "End".
  EXPECT_EQ(state.markers[2], (TimelineMarker{"mk_1700000000123", 0.1, "Marker 3"}));

  state.playheadTime = 99.0;  // beyond the song: clamped to its end, where "End" stands
  EXPECT_FALSE(addMarkerAtCurrentPlayhead(state, host));
  state.playheadTime = 12.0;
  // Without this step both new markers would carry the same id, and the delete below could not
  // single one out.
  host.clock += 5;
  EXPECT_TRUE(addMarkerAtCurrentPlayhead(state, host));
  EXPECT_EQ(state.markers.back().label, "Marker 4");

  deleteMarker(state, "mk_1700000000123");
  EXPECT_EQ(state.markers.size(), 3u);
  deleteMarker(state, "no such marker");
  EXPECT_EQ(state.markers.size(), 3u);
}

TEST(LoopAndTrim, BoundsAndThePlaybackStartJump) {
  TessalyDAWStateBase state;
  state.songDuration = 120;
  state.playheadTime = 10;
  trimLeftAtPlayhead(state);
  state.playheadTime = 50;
  trimRightAtPlayhead(state);
  EXPECT_EQ(state.trimStart, 10);
  EXPECT_EQ(state.trimEnd, 50);

  const struct {
    double playhead;
    std::optional<double> jump;
  } cases[] = {{5, 10.0}, {10, std::nullopt}, {49.9, std::nullopt}, {50, 10.0}, {80, 10.0}};
  // The trimmed range includes its start but not its end: 10 and 49.9 play from where they are,
  // while 50 counts as outside. From outside, on either side, playback jumps to trimStart.
  for (const auto& c : cases) {
    state.playheadTime = c.playhead;
    EXPECT_EQ(playbackStartJump(state), c.jump) << c.playhead;
  }
  // Clearing puts the right trim at the song's duration, 120.
  clearTrims(state);
  EXPECT_EQ(state.trimStart, 0);
  EXPECT_EQ(state.trimEnd, 120);
  state.playheadTime = 120;  // at the song end with no trim: no jump
  EXPECT_EQ(playbackStartJump(state), std::nullopt);

  setLoopFromMarkers(state, 4, 2);  // taken as given
  EXPECT_EQ(state.loopStart, 4);
  EXPECT_EQ(state.loopEnd, 2);
  toggleLoop(state);
  EXPECT_TRUE(state.loopEnabled);
}

TEST(Tracks, HidingAndRestoringKeepTheTrackData) {
  TessalyDAWStateBase state;
  test::RecordingHost host;
  const AudioChannel bass{"1bass", "Bass", "bass", "bass"};
  state.channels = {{"1vocals", "Vocals", "vocals", "vocals"}, bass};
  state.targetStems.insert("bass");
  state.generatedStems.insert("bass");
  state.stemHandles.set("bass", 77);
  state.allStemsNotes.set("bass", notesFrom(R"([{"actual_midi": 40}])"));

  // An unknown key must change nothing and send no volume to the host.
  deleteChannel(state, "drums", host);  // not a visible track
  EXPECT_EQ(state.channels.size(), 2u);
  EXPECT_TRUE(host.volumes.empty());

  deleteChannel(state, "bass", host);
  EXPECT_EQ(state.channels.size(), 1u);
  EXPECT_EQ(state.hiddenChannels, std::vector<AudioChannel>{bass});
  EXPECT_FALSE(state.targetStems.contains("bass"));
  EXPECT_FALSE(state.generatedStems.contains("bass"));
  // Hiding silences the voice through its handle, 77, and leaves the notes stored, so that a
  // restore can bring the track back.
  EXPECT_EQ(host.volumes, (std::vector<std::pair<std::uint64_t, double>>{{77, 0.0}}));
  EXPECT_TRUE(state.allStemsNotes.contains("bass"));

  restoreChannel(state, bass);
  EXPECT_TRUE(state.hiddenChannels.empty());
  // A restored track goes to the end of the list, not back to its former place.
  EXPECT_EQ(state.channels.back(), bass);
  EXPECT_TRUE(state.targetStems.contains("bass"));
  EXPECT_TRUE(state.generatedStems.contains("bass"));
}

TEST(Tracks, ImportedStemsGetNumberedKeys) {
  TessalyDAWStateBase state;
  test::RecordingHost host;
  // Names are compared after trimming and lowercasing, so all three spellings claim the key
  // "vocals". The first gets it plain, and the later ones are numbered from 2.
  EXPECT_EQ(addImportedStem(state, "Vocals", false, host), "vocals");
  EXPECT_EQ(addImportedStem(state, " vocals ", false, host), "vocals2");
  EXPECT_EQ(addImportedStem(state, "VOCALS", false, host), "vocals3");
  EXPECT_EQ(addImportedStem(state, "guitar", false, host), "guitar");
  ASSERT_EQ(state.channels.size(), 4u);
  EXPECT_EQ(state.channels[0], (AudioChannel{"1700000000123", "Vocals", "vocals", "vocals"}));
  EXPECT_EQ(state.channels[1].label, "Vocals 2");
  EXPECT_EQ(state.channels[2].label, "Vocals 3");
  // The number goes into the key and the label only. The base type stays "vocals", so the copy is
  // still known as the same kind of stem.
  EXPECT_EQ(state.channels[1].baseType, "vocals");
  // Each import takes over as the active stem, so the last one remains.
  EXPECT_EQ(state.activeStem, "guitar");
  EXPECT_TRUE(state.targetStems.contains("vocals3"));
  // Empty text has no first letter to raise and must come back unchanged.
  EXPECT_EQ(capitalize(""), "");
}

TEST(NewProject, ResetsTheSessionItsTitleTrimsAndLoopAndKeepsTheUserSettings) {
  TessalyDAWStateBase state;
  // The session fields are moved off their reset values first, so that one the reset forgets shows
  // up below.
  state.hasSession = true;
  state.allStemsNotes.set("vocals", NoteList{NoteRecord{}});
  state.undoStack.push_back(state.allStemsNotes);
  state.activeStem = "vocals";
  state.taskId = "t1";
  state.songDuration = 200;
  state.playheadTime = 12;
  state.markers.push_back({"mk_9", 5, "Marker 3"});
  state.channels.push_back({"1", "Vocals", "vocals", "vocals"});
  state.getChannelState("vocals").volume = 0.3;
  state.meterLevels.set("vocals", 0.7);
  state.originalFileName = "song.wav";
  state.isOriginalMixAvailable = true;
  state.projectName = "Mine";
  state.zoomX = 120;
  state.trimStart = 3;
  state.trimEnd = 150;
  state.loopEnabled = true;
  state.loopStart = 4;
  state.loopEnd = 9;
  state.soloedStems.insert("vocals");
  state.stemNudge.set("vocals", 0.3);

  resetForNewProject(state);
  EXPECT_FALSE(state.hasSession);
  EXPECT_TRUE(state.allStemsNotes.empty());
  EXPECT_TRUE(state.undoStack.empty());
  EXPECT_EQ(state.activeStem, "");
  EXPECT_FALSE(state.taskId.has_value());
  EXPECT_EQ(state.songDuration, 30.0);
  EXPECT_EQ(state.playheadTime, 0.0);
  EXPECT_EQ(state.markers, defaultMarkers());
  EXPECT_TRUE(state.channels.empty());
  // The mixer ends up empty, not with the four entries of a fresh state, so the next lookup of a
  // channel creates it anew.
  EXPECT_TRUE(state.mixerState.empty());
  // The meter keeps its key and only drops to 0; find() would otherwise have nothing to point at
  // here.
  EXPECT_EQ(*state.meterLevels.find("vocals"), 0.0);
  EXPECT_EQ(state.originalFileName, "Unknown File");
  EXPECT_FALSE(state.isOriginalMixAvailable);  // no MIX strip over an empty session
  // The old song's title, mix range and loop go too.
  EXPECT_EQ(state.projectName, "Tessaly_Session");
  EXPECT_EQ(state.trimStart, 0.0);
  EXPECT_EQ(state.trimEnd, 9999.0);
  EXPECT_FALSE(state.loopEnabled);
  EXPECT_EQ(state.loopStart, 0.0);
  // The loop end matches the default song duration of 30 s set above.
  EXPECT_EQ(state.loopEnd, 30.0);
  // Kept:
  EXPECT_EQ(state.zoomX, 120);
  EXPECT_TRUE(state.soloedStems.contains("vocals"));
  EXPECT_EQ(*state.stemNudge.find("vocals"), 0.3);
}

TEST(ViewGeometry, FitToScreen) {
  const struct {
    double duration, width, height;
    int minMidi, maxMidi;
    double zoomX, zoomY;
  } cases[] = {
      {3, 1800, 490, 36, 84, 500, 10},    // 600 px/s clamped to 500
      {600, 1000, 490, 36, 84, 10, 10},   // 1.67 px/s clamped to 10
      {0, 900, 100, 36, 84, 30, 4},       // no duration reads as 30 s; 2.04 px clamped to 4
      {60, 1200, 8000, 55, 108, 20, 60},  // 148 px per semitone clamped to 60
  };
  // Both end pitches need a row, so 36 to 84 makes 49 rows and 490 / 49 = 10 px each. In the last
  // case 1200 px over 60 s gives 20 px/s. Horizontal zoom is held to 10 to 500 and vertical zoom
  // to 4 to 60.
  for (const auto& c : cases) {
    const FitZoom fit = fitToScreen(c.duration, c.width, c.height, c.minMidi, c.maxMidi);
    EXPECT_DOUBLE_EQ(fit.zoomX, c.zoomX) << c.duration;
    EXPECT_DOUBLE_EQ(fit.zoomY, c.zoomY) << c.duration;
  }
}

TEST(ViewGeometry, ZoomKeepsItsAnchorInPlace) {
  // The time under 35 % of the view stays there.
  const double width = 1000, scroll = 700, oldZoom = 50, newZoom = 125;
  // The anchor is 350 px into the view, at (700 + 350) / 50 = 21 s. At the new zoom 21 s lies at
  // 2625 px, so the target is 2625 - 350 = 2275.
  const double target = zoomXScrollTarget(scroll, width, oldZoom, newZoom);
  EXPECT_DOUBLE_EQ((scroll + 350) / oldZoom, (target + 350) / newZoom);
  EXPECT_DOUBLE_EQ(clampScroll(-20, 500), 0);
  EXPECT_DOUBLE_EQ(clampScroll(700, 500), 500);
  // The playhead is put at the same 35 %: 10 s at 50 px/s is 500 px, less 350.
  EXPECT_DOUBLE_EQ(playheadScrollTarget(10, 50, 1000), 150);

  // The sounding note's pitch keeps its place on screen.
  const NoteList notes = notesFrom(R"([{"start_time": 0, "end_time": 2, "actual_midi": 64.2},
      {"start_time": 0, "end_time": 2, "display_midi": 67}, {"start_time": 0, "end_time": 2, "actual_midi": 55},
      {"start_time": 0, "end_time": 2, "actual_midi": 80, "isDeleted": true},
      {"start_time": 3, "end_time": 4, "actual_midi": 40}])");
  // The focus is the middle pitch of the notes sounding at 1.0 s. The deleted note at 80 and the
  // one that starts at 3 s are left out.
  const double focus = zoomYFocusPitch(notes, 1.0, 84, 100, 400, 8);
  EXPECT_DOUBLE_EQ(focus, 64.2);  // sorted 55, 64.2, 67 → index 1
  // Screen position of the middle of the row, hence the added half row: 19.8 * 8 + 4 - 100 = 62.4
  // px. After zooming, half a row is 10 px and the target 343.6 gives the same 62.4.
  const double before = (84 - focus) * 8 + 4 - 100;
  const double newTarget = zoomYScrollTarget(focus, 84, 100, 8, 20);
  EXPECT_DOUBLE_EQ((84 - focus) * 20 + 10 - newTarget, before);
  // Nothing sounding: the pitch at the view centre.
  EXPECT_DOUBLE_EQ(zoomYFocusPitch(notes, 2.5, 84, 100, 400, 8), 84 - (100 + 200 - 4) / 8.0);
}

TEST(ManifestEnrichment, PolyphonyAndTargetFrequency) {
  const NoteList notes = notesFrom(R"([
      {"start_time": 0.0, "end_time": 1.0, "actual_midi": 69},
      {"start_time": 0.95, "end_time": 2.0, "actual_midi": 69, "semitone_shift": 12},
      {"start_time": 5.0, "end_time": 6.0, "actual_midi": 69, "cents_shift": 50},
      {"start_time": 5.5, "end_time": 6.5},
      {"start_time": 9.0, "end_time": 9.05},
      {"start_time": 5.2, "end_time": 5.8, "isDeleted": true}])");
  const Json manifest = enrichManifestWithPolyphonicContext(notes);
  // The manifest has one entry per note, deleted ones included, so that index i means the same
  // note in both lists. The loop below relies on it.
  ASSERT_EQ(manifest.size(), notes.size());
  // A note counts itself, but an overlap of 0.05 s is too short to count: the first two notes stay
  // at 1, and the one that lasts only 0.05 s gets 0. The deleted note adds nothing to its
  // neighbours, yet its own entry counts the two live notes it overlaps. Shifts enter the
  // frequency, so 50 cents above 440 Hz gives 452.893, and a note without a pitch is taken as MIDI
  // 60, 261.626 Hz.
  const struct {
    bool poly;
    int count;
    double freq;
  } expected[] = {{false, 1, 440.0},  {false, 1, 880.0},   {true, 2, 452.893},
                  {true, 2, 261.626}, {false, 0, 261.626}, {true, 2, 261.626}};
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(manifest[i]["is_poly"], expected[i].poly) << i;
    EXPECT_EQ(manifest[i]["component_count"], expected[i].count) << i;
    EXPECT_NEAR(manifest[i]["target_freq"].get<double>(), expected[i].freq, 1e-3) << i;
  }
  // Keys are added after the note's own, and the stored notes stay as they were.
  std::vector<std::string> keys;
  for (const auto& [k, v] : manifest[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"start_time", "end_time", "actual_midi", "is_poly", "target_freq",
                                            "component_count"}));
  EXPECT_FALSE(notes[0].json().contains("is_poly"));
}

}  // namespace
}  // namespace tessaly
