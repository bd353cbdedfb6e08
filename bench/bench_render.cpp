// Stem render speed: a 3-minute sung stem (stereo, 44.1 kHz) with 20 edited
// notes (shifts with cents, a few stretches and vibrato changes), rendered
// in each processing mode. Reports the cent error of the shifted notes as a
// counter (median absolute error against the target, measured with the
// server's pitch tracker).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "server/analysis/PitchTracker.h"
#include "server/analysis/Signal.h"
#include "server/analysis/SyntheticVoice.h"
#include "server/render/NoteRender.h"

namespace an = tessaly::server::analysis;
namespace render = tessaly::server::render;
using tessaly::Json;
using tessaly::NoteRecord;

namespace {

constexpr double kSeconds = 180.0;

// `sung` and `notes` run in parallel: index i in both is the same sung note, which centError
// relies on to find the pitch before the edit.
struct Session {
  tessaly::audio::DecodedAudio stem;
  std::vector<NoteRecord> notes;
  std::vector<an::SungNote> sung;
};

const Session& session() {
  // Built on the first call and shared by both modes, so they render identical input.
  static const Session made = [] {
    Session s;
    // One 0.7 s note per second leaves a 0.3 s gap; 179 notes result, enough for the last edited
    // index, 152.
    for (double t = 0.5; t < kSeconds - 1.0; t += 1.0)
      s.sung.push_back({t, t + 0.7, 55.0 + std::fmod(t * 7.0, 12.0), 5.5, 30.0});
    an::VoiceOptions options;
    options.noiseSnrDb = 30.0;
    const auto mono = an::singNotes(s.sung, kSeconds, options);
    s.stem.channels = 2;
    s.stem.sampleRate = 44100;
    for (float v : mono) s.stem.samples.insert(s.stem.samples.end(), {v, v});
    for (std::size_t i = 0; i < s.sung.size(); ++i) {
      Json json;
      json["start_time"] = s.sung[i].start;
      json["end_time"] = s.sung[i].end;
      json["actual_midi"] = s.sung[i].midi;
      NoteRecord note(json);
      if (i % 8 == 0 && i / 8 < 20) {  // 20 edited notes spread over the take
        // The shift runs from -2 to 2 with 0 replaced by 1 (i = 32 gives 2 - 2 = 0, so 1), because
        // centError takes a zero shift to mean an unedited note.
        note.setSemitoneShift(static_cast<int>(i % 5) - 2 == 0 ? 1 : static_cast<int>(i % 5) - 2);
        note.setCentsShift(30);
        if (i % 24 == 0) note.setTimeRatio(1.2);
        if (i % 16 == 8) note.setVibratoScale(0.0);
      }
      s.notes.push_back(note);
    }
    return s;
  }();
  return made;
}

// Median absolute cent error of the shifted, unstretched notes.
double centError(const tessaly::audio::DecodedAudio& rendered, const Session& s) {
  const auto mono = an::mixDownTo(rendered, an::kAnalysisRate);
  an::PitchTrackerOptions options;
  options.sampleRate = mono.sampleRate;
  const auto track = an::trackPitch(mono.samples, options);
  std::vector<double> errors;
  for (std::size_t i = 0; i < s.notes.size(); ++i) {
    const NoteRecord& note = s.notes[i];
    // Of the 20 edited notes this leaves six (i = 16, 32, 64, 80, 112, 128); the others are
    // stretched or have their vibrato flattened.
    if (note.semitoneShift() == 0 || note.timeRatio() != 1.0 || note.vibratoScale() != 1.0) continue;
    std::vector<double> pitches;
    // Dropping 0.1 s at each end keeps onsets and releases out of the note's median, which also
    // evens out vibrato.
    for (const auto& f : track.frames)
      if (f.voiced && f.time > note.startTime() + 0.1 && f.time < note.endTime() - 0.1)
        pitches.push_back(f.midi);
    if (pitches.empty()) continue;
    std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
    // For i = 16, sung at 62.5 with shift -1 and 30 cents, the target is 61.8; a median of 61.9
    // counts as 10 cents.
    const double target = s.sung[i].midi + note.semitoneShift() + note.centsShift() / 100.0;
    errors.push_back(std::abs(pitches[pitches.size() / 2] - target) * 100.0);
  }
  // With no errors this is a harmless call on an empty range, and the result is NAN.
  std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
  return errors.empty() ? NAN : errors[errors.size() / 2];
}

void renderStem(benchmark::State& state, render::ProcessingMode mode) {
  // Fetched before the loop so that synthesis stays out of the timing, as does the scoring after
  // it.
  const Session& s = session();
  tessaly::audio::DecodedAudio rendered;
  for (auto _ : state) {
    rendered = render::renderNoteEdits(s.stem, s.notes, mode);
    benchmark::DoNotOptimize(rendered.samples.data());
  }
  state.counters["median_cent_error"] = centError(rendered, s);
}

}  // namespace

BENCHMARK_CAPTURE(renderStem, advanced, render::ProcessingMode::advanced)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(renderStem, classic, render::ProcessingMode::classic)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_MAIN();
