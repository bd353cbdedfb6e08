/*
 * Builds a repeatable session from a fixed seed, so separate benchmark runs work on the same data.
 * generatedSession fills the stems with notes drawn from one shared generator, adds a computed
 * trace to each and sets a baseline for one stem, while NullHost gives a workspace a host whose
 * calls do nothing. The order of the random draws decides the data: one extra draw changes the
 * notes after it.
 */
#pragma once
// The large session the benchmarks share: 7 stems, 10,000 notes with
// 40-point contours and forensics, 150,000 continuous trace points.

#include <random>

#include "core/workspace/TessalyDAWStateBase.h"
#include "core/workspace/WorkspaceHost.h"

namespace tessaly::bench {

inline constexpr int kStems = 7;
inline constexpr int kNotes = 10'000;
inline constexpr int kContourPoints = 40;
inline constexpr int kTracePoints = 150'000;
// Raising kStems needs a new key here, or the added slots are null pointers.
inline const char* kStemKeys[kStems] = {"vocals", "bass", "guitar", "piano", "other", "violin", "cello"};

class NullHost : public WorkspaceHost {
 public:
  void triggerAutoSave() override {}
  void logToSupabase(const std::string&, const std::string&) override {}
  void setVoiceVolume(std::uint64_t, double) override {}
  std::int64_t nowMillis() const override { return 0; }
};

inline Json generatedNote(std::mt19937& rng, double start) {
  std::uniform_real_distribution<double> cents(-30.0, 30.0);
  std::uniform_real_distribution<double> pitch(48.0, 76.0);
  Json contour = Json::array();
  for (int i = 0; i < kContourPoints; ++i) contour.push_back(cents(rng));
  return Json{{"start_time", start},
              {"end_time", start + 0.4},
              {"actual_midi", pitch(rng)},
              {"semitone_shift", 0},
              {"cents_shift", 0},
              {"amplitude", 0.7},
              {"contour", std::move(contour)},
              {"xray_cents", cents(rng)},
              {"forensics", {{"is_analyzed", true}, {"tuning_probability", 0.2}, {"std_deviation", 11.5}}}};
}

inline TessalyDAWStateBase generatedSession() {
  std::mt19937 rng(7);
  TessalyDAWStateBase state;
  for (int s = 0; s < kStems; ++s) {
    NoteList notes;
    // Integer division gives 10000 / 7 = 1428 notes a stem, 9996 in all. Starts are 0.5 s apart
    // and notes last 0.4 s, so they do not overlap.
    for (int i = 0; i < kNotes / kStems; ++i) notes.push_back(NoteRecord(generatedNote(rng, i * 0.5)));
    state.allStemsNotes.set(kStemKeys[s], std::move(notes));
    ContourTrace trace;
    // A sawtooth: each second rises from 60.00 to 60.99, then drops back.
    for (int i = 0; i < kTracePoints / kStems; ++i) trace.push_back({i * 0.01, 60.0 + (i % 100) * 0.01});
    state.allStemsContinuousXray.set(kStemKeys[s], std::move(trace));
  }
  state.activeStem = "vocals";
  // A baseline as a loaded session has it: equal notes, but not shared, so
  // the dirty test must compare them note by note.
  state.cleanNotesBaseline.set("vocals", *noteListFromJson(toJson(*state.allStemsNotes.find("vocals"))));
  return state;
}

}  // namespace tessaly::bench
