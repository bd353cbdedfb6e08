/*
 * Checks the rules behind exported reports: which notes and events become markers, how their
 * labels read, and how files and session details are named. Markers are built from the notes'
 * forensics and, for the active stem, from the AI events passed along as optional JSON;
 * markersToJson then turns the list into its exported form.
 */
#include <gtest/gtest.h>

#include "core/export/ReportRules.h"

namespace tessaly {
namespace {

// Each note lasts half a second; only its start matters here, since it becomes the marker's time.
NoteRecord noteWithForensics(double start, Json forensics) {
  return NoteRecord(
      Json{{"start_time", start}, {"end_time", start + 0.5}, {"forensics", std::move(forensics)}});
}

TEST(ReportRules, MarksNotesLikelyPitchCorrectedAndTheActiveStemsAiEvents) {
  NoteList notes;
  notes.push_back(
      noteWithForensics(1.0, {{"is_analyzed", true}, {"tuning_probability", 0.65}}));  // not above
  notes.push_back(noteWithForensics(2.0, {{"is_analyzed", true}, {"tuning_probability", 0.8}}));
  notes.push_back(
      noteWithForensics(3.0, {{"is_analyzed", true}, {"tuning_probability", 0.705}}));  // 70.5 → 71
  notes.push_back(
      noteWithForensics(4.0, {{"is_analyzed", "true"}, {"tuning_probability", 0.99}}));  // not exactly true
  notes.push_back(noteWithForensics(5.0, {{"is_analyzed", true}}));                      // p absent: 0
  notes.push_back(NoteRecord(Json::array()));                                            // not a note
  const Json ai = {{"events",
                    {{{"timestamp_sec", 7.5}, {"severity", "high"}, {"metric_name", "Pitch Slew"}},
                     {{"timestamp_sec", 9.0}, {"severity", 3}, {"metric_name", "Grid Lock"}}}}};

  // Two of the six entries pass, at 2 s and 3 s, and the two AI events follow them, which makes
  // four.
  const auto onActive = markedStemMarkers(notes, ai);
  ASSERT_EQ(onActive.size(), 4u);
  EXPECT_EQ(onActive[0].timestampSec, 2.0);
  EXPECT_EQ(onActive[0].label, "[TUNE] Pitch Corrected (80%)");
  EXPECT_EQ(onActive[1].label, "[TUNE] Pitch Corrected (71%)");
  EXPECT_EQ(onActive[2].timestampSec, 7.5);
  // A severity given as text is put in capitals; a number, as in the next event, is printed as it
  // is.
  EXPECT_EQ(onActive[2].label, "[HIGH] Pitch Slew");
  EXPECT_EQ(onActive[3].label, "[3] Grid Lock");

  EXPECT_EQ(markedStemMarkers(notes, std::nullopt).size(), 2u);  // another stem: tuning markers only
  EXPECT_EQ(markersToJson(markedStemMarkers(notes, std::nullopt))[0],
            (Json{{"timestamp_sec", 2.0}, {"label", "[TUNE] Pitch Corrected (80%)"}}));
}

TEST(ReportRules, NamesFilesAfterTheLoadedSong) {
  // Only the last extension is dropped, so the dot inside take.final survives.
  EXPECT_EQ(reportFileName("take.final.wav", "tonegraph"), "take.final_tonegraph");
  EXPECT_EQ(reportFileName("take", "vocals_dossier"), "take_vocals_dossier");
  const Json meta = Json::parse(dossierSessionMeta("take.wav", 12.0, "vocals"));
  EXPECT_EQ(meta, (Json{{"filename", "take.wav"},
                        {"duration", 12.0},
                        {"stem_target", "vocals"},
                        {"xray_enabled", true},
                        {"version", "1.5.0"}}));
}

}  // namespace
}  // namespace tessaly
