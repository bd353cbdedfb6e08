/*
 * Sends session state through takeAutosaveSnapshot, encodeAutosave and decodeAutosave in that
 * order and checks what comes back. Hand-written texts then show which keys decodeAutosave can do
 * without and which faults make it fail. The second test gives plain strings to the functions that
 * move a stored path to a new folder and pick the cache files to sweep.
 */
#include <gtest/gtest.h>

#include "core/persistence/Autosave.h"

namespace tessaly {
namespace {

TEST(AutosaveDocument, RoundTripsAndAppliesTheDefaultsOfAbsentKeys) {
  TessalyDAWStateBase state;
  state.taskId = "t1";
  state.targetStems.insert("vocals");
  state.generatedStems.insert("vocals");
  state.allStemsNotes.set("vocals", *noteListFromJson(Json::parse(R"([{"actual_midi": 61.5}])")));
  state.allStemsContinuousXray.set("vocals", ContourTrace{{0.5, 61.0}});
  state.getChannelState("vocals").volume = 0.4;
  const auto back = decodeAutosave(encodeAutosave(takeAutosaveSnapshot(state), "2026-12-15T10:00:00.000"));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->taskId, "t1");
  EXPECT_EQ(back->allStemsNotes.find("vocals")->at(0).actualMidi(), 61.5);
  EXPECT_EQ(*back->allStemsContinuousXray.find("vocals"), (ContourTrace{{0.5, 61.0}}));
  EXPECT_EQ(back->mixerState->find("vocals")->volume, 0.4);
  EXPECT_TRUE(back->isOriginalMixAvailable);

  const auto sparse = decodeAutosave(R"({"timestamp": "2026-12-15T10:00:00", "song_duration": 12,
      "target_stems_selection": [], "generated_stems": ["bass"], "all_stems_notes": {"bass": null}})");
  ASSERT_TRUE(sparse.ok()) << sparse.error();
  EXPECT_EQ(sparse->taskId, "recovered_task_id");
  EXPECT_EQ(sparse->projectName, "Recovered Session");
  EXPECT_EQ(sparse->originalFileName, "Recovered Audio");
  // The untouched state above came back as true, yet an absent key reads as false, so the
  // decoder's default differs from the value of a fresh state.
  EXPECT_FALSE(sparse->isOriginalMixAvailable);
  EXPECT_EQ(sparse->zoomX, 50.0);
  // A null note list still yields an entry for its stem, one without notes; the lookup result is
  // dereferenced here.
  EXPECT_TRUE(sparse->allStemsNotes.find("bass")->empty());
  EXPECT_FALSE(sparse->markers.has_value());

  // In turn: a required key is missing, a list key holds an object, and an optional key has the
  // wrong type. Being optional excuses absence, not a bad value.
  for (
      const char* bad :
      {R"({"song_duration": 1, "target_stems_selection": [], "generated_stems": []})",
       R"({"timestamp": "x", "song_duration": 1, "target_stems_selection": {}, "generated_stems": []})",
       R"({"timestamp": "x", "song_duration": 1, "target_stems_selection": [], "generated_stems": [], "zoom_x": "wide"})"})
    EXPECT_FALSE(decodeAutosave(bad).ok()) << bad;
}

TEST(AutosaveDocument, PathsAreReRootedAndOnlyCacheFilesAreSwept) {
  EXPECT_EQ(rerootPath("/old/docs/abc_vocals.ogg", "/new/docs"), "/new/docs/abc_vocals.ogg");
  // A last component of ".." or of nothing names no file, so there is no path to build.
  EXPECT_EQ(rerootPath("/old/docs/..", "/new/docs"), std::nullopt);
  EXPECT_EQ(rerootPath("/old/docs/", "/new/docs"), std::nullopt);
  const struct {
    const char* name;
    bool swept;
  } cases[] = {{"tessaly_autosave.json", true},  {"cached_original_mix.dat", true},
               {"t1_vocals_rendered.ogg", true}, {"imported_bass.ogg", true},
               {"t1_vocals.ogg", false},         {"tessaly_autosave.json.bak", false},
               {"rendered.ogg.txt", false}};
  for (const auto& c : cases) EXPECT_EQ(isSweptCacheFile(c.name), c.swept) << c.name;
}

}  // namespace
}  // namespace tessaly
