/*
 * Checks that a session survives being written as project text and read back, that keys missing
 * from a document take defaults or leave the session alone, and that values of the wrong kind are
 * refused with an error naming the key. Data goes out through takeProjectDocument and
 * encodeProjectDocument, and comes back through decodeProjectDocument, whose result is tested with
 * ok() before its value is moved into takeInProjectDocument. richSession() supplies the filled
 * session for the writing and round-trip tests. The last two tests work on plain strings: archive
 * entry names, project paths and suggested names.
 */
#include <gtest/gtest.h>

#include "RecordingHost.h"
#include "core/persistence/ProjectDocument.h"
#include "core/persistence/ProjectNames.h"
#include "core/workspace/EditHistory.h"

namespace tessaly {
namespace {

// The parse result is dereferenced without a test, so json has to be a valid note list.
NoteList notes(const char* json) {
  return *noteListFromJson(Json::parse(json));
}

// A session with something in every field the document carries.
TessalyDAWStateBase richSession() {
  TessalyDAWStateBase s;
  s.projectName = "demo";
  s.originalFileName = "take.wav";
  s.originalFilePath = "/music/take.wav";
  s.songDuration = 42.5;
  s.isOriginalMixAvailable = false;
  s.getChannelState("vocals").volume = 0.4;
  s.getChannelState("vocals").rmsEnvelope = {0.1, 0.2};
  s.targetStems.insert("vocals");
  s.targetStems.insert("bass");
  s.generatedStems.insert("vocals");
  s.allStemsNotes.set("vocals",
                      notes(R"([{"start_time": 1, "end_time": 2, "actual_midi": 61.5, "contour": [3]}])"));
  s.allStemsContinuousXray.set("vocals", ContourTrace{{0.5, 61.0}});
  s.activeStem = "vocals";
  // The end marker sits at 42.0, not at 42.45, the place 0.05 s before the end of a 42.5 s song. A
  // load that recomputed it would therefore fail the marker comparison of the round trip.
  s.markers = {{"mk_start", 0.0, "Start"}, {"mk_end", 42.0, "End"}, {"mk_9", 7.0, "Marker 3"}};
  s.isDualContourActive = true;
  s.dualContour1 = Json::parse("[[0, 60]]");
  s.dualContour2 = Json::parse("[[1, 62]]");
  s.identicalMatchRegions = Json::parse(R"([{"start": 0, "end": 1}])");
  s.dualLabel1 = "A";
  s.dualLabel2 = "B";
  s.trimStart = 12.5;
  s.trimEnd = 41.0;
  s.loopEnabled = true;
  s.loopStart = 5.0;
  // Both loop bounds lie away from what the song length would give, so the round trip shows that
  // they are read from the document and not derived.
  s.loopEnd = 9.5;
  test::RecordingHost host;
  // The snapshot has to be taken before the notes are replaced: the undo stack then holds the
  // pitch 61.5 while the live notes hold 63, and the tests tell history from current notes by
  // these two values.
  registerUndoSnapshot(s, host);
  s.allStemsNotes.set("vocals", notes(R"([{"start_time": 1, "end_time": 2, "actual_midi": 63}])"));
  return s;
}

TEST(ProjectDocument, WritesTheKeysInArchiveOrderWithHistoryAsJsonTexts) {
  // The text is parsed back so that the keys are seen as a reader of the file gets them. The
  // comparison below depends on order, so a key moved or added in the writer has to be moved or
  // added in the expected list too.
  const Json doc = Json::parse(encodeProjectDocument(takeProjectDocument(richSession())));
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  const std::vector<std::string> expected = {"tessaly_version",
                                             "project_name",
                                             "original_file",
                                             "original_file_path",
                                             "song_duration",
                                             "is_original_mix_available",
                                             "mixer_state",
                                             "target_stems_selection",
                                             "generated_stems",
                                             "all_stems_notes",
                                             "all_stems_continuous_xray",
                                             "active_editable_stem",
                                             "history",
                                             "markers",
                                             "is_dual_contour_active",
                                             "dual_contour_1",
                                             "dual_contour_2",
                                             "identical_match_regions",
                                             "dual_label_1",
                                             "dual_label_2",
                                             "trim_start",
                                             "trim_end",
                                             "loop_enabled",
                                             "loop_start",
                                             "loop_end"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(doc["tessaly_version"], "1.5.0");
  ASSERT_EQ(doc["history"]["undo_stack"].size(), 1u);
  // An undo entry is the JSON text of the whole notes map before the edit.
  const Json snapshot = Json::parse(doc["history"]["undo_stack"][0].get<std::string>());
  EXPECT_EQ(snapshot["vocals"][0]["actual_midi"], 61.5);
  // The key is left out for this session. Its absence reads back as an empty undoStackContinuous,
  // which the round trip checks.
  EXPECT_FALSE(doc["history"].contains("undo_stack_continuous"));
  // Envelopes are written inside mixer_state, as each channel's rmsEnvelope. The separate
  // stem_rms_data key is still understood on reading, as the test of absent keys shows.
  EXPECT_FALSE(doc.contains("stem_rms_data"));
}

TEST(ProjectDocument, RoundTripIntoAnEmptySessionRestoresEveryField) {
  const TessalyDAWStateBase saved = richSession();
  auto decoded = decodeProjectDocument(encodeProjectDocument(takeProjectDocument(saved)));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  TessalyDAWStateBase s;
  takeInProjectDocument(s, std::move(decoded).value());

  EXPECT_EQ(s.projectName, "demo");
  EXPECT_EQ(s.originalFileName, "take.wav");
  EXPECT_EQ(s.originalFilePath, "/music/take.wav");
  EXPECT_EQ(s.songDuration, 42.5);
  EXPECT_FALSE(s.isOriginalMixAvailable);
  // Compares whole channels, so it covers both the volume 0.4 and the envelope set on vocals.
  EXPECT_EQ(s.mixerState, saved.mixerState);
  EXPECT_EQ(s.targetStems, saved.targetStems);
  EXPECT_EQ(s.generatedStems, saved.generatedStems);
  EXPECT_TRUE(sameNoteListText(*s.allStemsNotes.find("vocals"), *saved.allStemsNotes.find("vocals")));
  EXPECT_EQ(*s.allStemsContinuousXray.find("vocals"), (ContourTrace{{0.5, 61.0}}));
  EXPECT_EQ(s.activeStem, "vocals");
  EXPECT_EQ(s.dualContour1, saved.dualContour1);
  EXPECT_EQ(s.dualContour2, saved.dualContour2);
  EXPECT_EQ(s.identicalMatchRegions, saved.identicalMatchRegions);
  EXPECT_TRUE(s.isDualContourActive);
  EXPECT_EQ(s.dualLabel1, "A");
  EXPECT_EQ(s.dualLabel2, "B");
  // The mix range and the loop come back as they were, markers too.
  EXPECT_EQ(s.trimStart, 12.5);
  EXPECT_EQ(s.trimEnd, 41.0);
  EXPECT_TRUE(s.loopEnabled);
  EXPECT_EQ(s.loopStart, 5.0);
  EXPECT_EQ(s.loopEnd, 9.5);
  EXPECT_EQ(s.markers, saved.markers);

  // Loaded notes are clean, and undo steps back to the saved history.
  EXPECT_TRUE(s.dirtyStems.empty());
  ASSERT_EQ(s.undoStack.size(), 1u);
  EXPECT_TRUE(s.undoStackContinuous.empty());
  // Undo replaces the loaded pitch 63 with the saved 61.5, so vocals no longer matches what was
  // loaded and becomes dirty. Redo returns to the loaded notes and the mark goes away again.
  undo(s);
  EXPECT_EQ(s.allStemsNotes.find("vocals")->at(0).actualMidi(), 61.5);
  EXPECT_TRUE(s.dirtyStems.contains("vocals"));
  redo(s);
  EXPECT_FALSE(s.dirtyStems.contains("vocals"));
}

TEST(ProjectDocument, AbsentKeysTakeTheirDefaults) {
  // Without song_duration the length is the latest end_time over the stems, but at least 30 s. An
  // end at 12 gives 30; ends at 12, 95.5 and 3 in two stems give 95.5; a null stem adds nothing.
  const struct {
    const char* notes;
    double duration;
  } durations[] = {{R"({"a": [{"end_time": 12}]})", 30.0},
                   {R"({"a": [{"end_time": 12}], "b": [{"end_time": 95.5}, {"end_time": 3}]})", 95.5},
                   {R"({"a": null})", 30.0}};
  for (const auto& c : durations) {
    auto d = decodeProjectDocument(std::string(R"({"all_stems_notes": )") + c.notes + "}");
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d->songDuration, c.duration) << c.notes;
  }

  // Each history entry is itself JSON text inside a string, hence the escaped quotes. The nulls
  // stand for an empty entry: the null marker becomes a default TimelineMarker and the null trace
  // an empty one, as checked after the document is taken in.
  auto d = decodeProjectDocument(R"({"history": {"undo_stack_continuous": ["{\"v\": [[1, 61]]}"]},
      "markers": [null], "all_stems_continuous_xray": {"v": null},
      "stem_rms_data": {"vocals": [0.5, 1]}, "mixer_state": {"vocals": {"volume": 0.7}}})");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->projectName, "Tessaly_Session");
  EXPECT_EQ(d->originalFileName, "Unknown File");
  EXPECT_TRUE(d->isOriginalMixAvailable);
  ASSERT_EQ(d->undoStackContinuous.size(), 1u);
  EXPECT_EQ(*d->undoStackContinuous[0].find("v"), (ContourTrace{{1, 61}}));

  // This session already holds values, so the checks below can tell a field that was overwritten
  // from one that was left alone.
  TessalyDAWStateBase s;
  s.trimStart = 3.0;  // a document without trims or loop leaves the trims
  s.trimEnd = 20.0;   // and sets the loop from the duration, as it always did
  s.loopEnabled = true;
  s.loopStart = 1.0;
  s.targetStems.insert("keep");
  s.allStemsContinuousXray.set("old", ContourTrace{{0, 60}});
  s.undoStack.push_back(s.allStemsNotes);  // the previous project's history
  takeInProjectDocument(s, std::move(d).value());
  // The document has a history but no undo_stack, and the stack is emptied. Otherwise undo could
  // bring the previous project's notes into this one.
  EXPECT_TRUE(s.undoStack.empty());
  EXPECT_TRUE(s.targetStems.contains("keep"));  // absent: unchanged
  EXPECT_EQ(s.markers, (std::vector<TimelineMarker>{TimelineMarker{}}));
  EXPECT_TRUE(s.allStemsContinuousXray.find("v")->empty());
  EXPECT_EQ(s.mixerState.find("vocals")->volume, 0.7);
  // The envelope comes from stem_rms_data and the volume from mixer_state, so the two keys are
  // merged into one channel and neither replaces the other.
  EXPECT_EQ(s.mixerState.find("vocals")->rmsEnvelope, (std::vector<double>{0.5, 1.0}));
  EXPECT_FALSE(s.xrayVisible);
  EXPECT_EQ(s.trimStart, 3.0);
  EXPECT_EQ(s.trimEnd, 20.0);
  EXPECT_TRUE(s.loopEnabled);
  EXPECT_EQ(s.loopStart, 1.0);
  // With no notes and no song_duration the length is 30 s, and the loop ends 0.05 s before it.
  // Only the end is derived: loopStart and loopEnabled keep the session's values.
  EXPECT_DOUBLE_EQ(s.loopEnd, 29.95);

  // The end marker of an older document follows the duration.
  auto older = decodeProjectDocument(R"({"song_duration": 42.5, "markers": [{"id": "mk_end", "time": 42,
      "label": "End"}]})");
  ASSERT_TRUE(older.ok()) << older.error();
  takeInProjectDocument(s, std::move(older).value());
  // 42.5 - 0.05 = 42.45 goes to both the loop end and the end marker, replacing the marker's own
  // 42. The round-trip document, which carries trims and loop, keeps its marker at 42.0.
  EXPECT_DOUBLE_EQ(s.loopEnd, 42.45);
  EXPECT_EQ(s.markers, (std::vector<TimelineMarker>{{"mk_end", 42.45, "End"}}));
}

TEST(ProjectDocument, ValuesOfTheWrongKindAreErrorsNamingTheKey) {
  // There is no conversion between kinds: the text "12" is not a number and 1 is not a bool. A bad
  // value deep inside a map or list is reported under its top-level key, except in history, where
  // the stack is named as well. In the last case the error has to name loop_start, which holds an
  // array, although the null loop_end stands before it.
  const struct {
    const char* json;
    const char* key;
  } cases[] = {
      {R"([1, 2])", "not a JSON object"},
      {R"({"project_name": 5})", "project_name"},
      {R"({"song_duration": "long"})", "song_duration"},
      {R"({"is_original_mix_available": "yes"})", "is_original_mix_available"},
      {R"({"mixer_state": []})", "mixer_state"},
      {R"({"mixer_state": {"vocals": {"volume": "loud"}}})", "mixer_state"},
      {R"({"stem_rms_data": {"vocals": ["x"]}})", "stem_rms_data"},
      {R"({"target_stems_selection": [1]})", "target_stems_selection"},
      {R"({"generated_stems": "vocals"})", "generated_stems"},
      {R"({"all_stems_notes": []})", "all_stems_notes"},
      {R"({"all_stems_continuous_xray": {"v": [["a"]]}})", "all_stems_continuous_xray"},
      {R"({"history": []})", "history"},
      {R"({"history": {"undo_stack": [{}]}})", "history.undo_stack"},
      {R"({"history": {"redo_stack": ["not json"]}})", "history.redo_stack"},
      {R"({"markers": [{"id": 1}]})", "markers"},
      {R"({"dual_contour_1": {}})", "dual_contour_1"},
      {R"({"dual_label_2": false})", "dual_label_2"},
      {R"({"trim_start": "12"})", "trim_start"},
      {R"({"loop_enabled": 1})", "loop_enabled"},
      {R"({"loop_end": null, "loop_start": []})", "loop_start"},
  };
  for (const auto& c : cases) {
    const auto d = decodeProjectDocument(c.json);
    ASSERT_FALSE(d.ok()) << c.json;
    // Looks for the key anywhere in the message, so the wording around it may change as long as
    // the key stays.
    EXPECT_NE(d.error().find(c.key), std::string::npos) << d.error();
  }
}

TEST(ProjectNames, EntryNamesThatWouldLeaveTheFolderAreRefused) {
  // Two dots are refused anywhere in the name, even in a..b.ogg, and so are both kinds of slash, a
  // line break and the empty name. A colon is refused after a single letter, where it reads as a
  // drive, but accepted in drums:kick.ogg.
  const struct {
    const char* name;
    bool safe;
  } cases[] = {{"vocals.ogg", true},  {"project.json", true},  {"vocals_rendered.ogg", true},
               {"a..b.ogg", false},   {"../x.ogg", false},     {"..", false},
               {"/etc/x.ogg", false}, {"sub/x.ogg", false},    {"sub\\x.ogg", false},
               {"C:x.ogg", false},    {"c:\\x.ogg", false},    {"", false},
               {"x\n.ogg", false},    {"drums:kick.ogg", true}};
  // The function returns the reason for a refusal, so an empty optional means that the name is
  // accepted.
  for (const auto& c : cases) EXPECT_EQ(!unsafeEntryNameReason(c.name).has_value(), c.safe) << c.name;
}

TEST(ProjectNames, SaveAsNamesAndArchiveEntries) {
  // The default name and the empty one both count as unnamed, and the audio file's name without
  // its last extension is offered instead. If that file is the placeholder "Unknown File", the
  // default name stays; a name the user chose always wins.
  EXPECT_EQ(suggestedProjectName("Tessaly_Session", "take.wav"), "take");
  EXPECT_EQ(suggestedProjectName("", "my.song.flac"), "my.song");
  EXPECT_EQ(suggestedProjectName("Tessaly_Session", "noextension"), "noextension");
  EXPECT_EQ(suggestedProjectName("Tessaly_Session", "Unknown File"), "Tessaly_Session");
  EXPECT_EQ(suggestedProjectName("demo", "take.wav"), "demo");

  // Only the last extension counts: .zip is replaced, .tsp is kept and a missing one is added.
  // song.zip.tsp already ends in .tsp, so the .zip inside it stays.
  const struct {
    const char* chosen;
    const char* path;
  } paths[] = {{"/d/song.zip", "/d/song.tsp"},
               {"/d/song.tsp", "/d/song.tsp"},
               {"/d/song", "/d/song.tsp"},
               {"/d/song.zip.tsp", "/d/song.zip.tsp"}};
  for (const auto& c : paths) EXPECT_EQ(normalizeProjectPath(c.chosen), c.path) << c.chosen;
  EXPECT_EQ(projectNameFromPath("/d/my.song.tsp"), "my.song");

  EXPECT_TRUE(isProjectArchiveName("SONG.TSP"));
  EXPECT_FALSE(isProjectArchiveName("song.zip"));
  // The key is whatever stands before .ogg, suffixes such as _rendered included. An empty key or
  // another extension gives no key at all.
  EXPECT_EQ(stemKeyOfEntry("vocals_rendered.ogg"), "vocals_rendered");
  EXPECT_EQ(stemKeyOfEntry(".ogg"), std::nullopt);
  EXPECT_EQ(stemKeyOfEntry("original_audio.dat"), std::nullopt);
  EXPECT_EQ(stemsArchiveEntryName("Tessaly_Session", "vocals_rendered", "/docs/t_vocals_rendered.ogg"),
            "Tessaly_Session_stem_vocals_rendered.ogg");
  // The dot belongs to the folder docs.d and not to the file, so bass has no extension and ogg is
  // used.
  EXPECT_EQ(stemsArchiveEntryName("p", "bass", "/docs.d/bass"), "p_stem_bass.ogg");
  EXPECT_EQ(fileExtension("/x/a.flac", "ogg"), "flac");
}

}  // namespace
}  // namespace tessaly
