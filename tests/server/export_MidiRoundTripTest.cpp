// The exported MIDI file played by a synthesizer sounds the session's
// pitches: rendered with FluidSynth and a General MIDI soundfont, then
// tracked with the analysis server's own pitch tracker.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/export/MidiExport.h"
#include "server/analysis/PitchTracker.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 22050;
const char* const kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

NoteRecord note(double start, double end, double midi, Json extra = Json::object()) {
  Json j = {{"start_time", start}, {"end_time", end}, {"actual_midi", midi}, {"amplitude", 0.8}};
  j.update(extra);
  return NoteRecord(std::move(j));
}

std::vector<float> readMono(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < mono.size(); ++i) {
    float sum = 0.0f;
    for (int c = 0; c < info.channels; ++c) sum += interleaved[i * info.channels + c];
    mono[i] = sum / static_cast<float>(info.channels);
  }
  return mono;
}

// The median tracked pitch (fractional MIDI) of the voiced frames between
// two times; NaN when none is voiced.
double medianPitch(const server::analysis::PitchTrack& track, double from, double to) {
  std::vector<double> pitches;
  for (const auto& frame : track.frames)
    if (frame.voiced && frame.time >= from && frame.time <= to) pitches.push_back(frame.midi);
  if (pitches.empty()) return std::nan("");
  std::nth_element(pitches.begin(), pitches.begin() + static_cast<long>(pitches.size() / 2), pitches.end());
  return pitches[pitches.size() / 2];
}

class MidiRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v fluidsynth >/dev/null 2>&1") != 0 || !fs::exists(kSoundFont))
      FAIL() << "fluidsynth and its soundfont are missing: scripts/setup installs them";
    dir_ = fs::temp_directory_path() / ("tessaly-midi-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Renders the notes as one stem with the given program and tracks the result.
  server::analysis::PitchTrack renderAndTrack(const NoteList& notes, int program) {
    const auto bytes = writeMidiFile({{"lead", notes, false, program}}, {});
    const fs::path midi = dir_ / "notes.mid", wav = dir_ / "notes.wav";
    std::ofstream(midi, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::string command = "fluidsynth -ni -q -R 0 -C 0 -r " + std::to_string(kRate) + " -F '" +
                                wav.string() + "' '" + kSoundFont + "' '" + midi.string() +
                                "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<float> audio = readMono(wav);
    EXPECT_FALSE(audio.empty()) << "no audio rendered";
    server::analysis::PitchTrackerOptions options;
    options.sampleRate = kRate;
    return server::analysis::trackPitch(audio, options);
  }

  fs::path dir_;
};

// A soundfont's samples need not be in tune (this one's flute sounds about
// 10 cents sharp), so each edited note is heard against a plain note on the
// same key played by the same sample: the edit must move the pitch exactly
// as far as the session says.
TEST_F(MidiRoundTrip, EditedNotesAndABentContourSoundWithinTenCents) {
  struct Pair {
    NoteRecord edited;
    int key;  // where the edits put it
  };
  const std::vector<Pair> pairs = {
      {note(0.0, 1.0, 64.3, {{"cents_shift", -30}}), 64},    // retuned down onto E4
      {note(0.0, 1.0, 60.0, {{"semitone_shift", 2}}), 62},   // moved up to D4
      {note(0.0, 1.0, 69.0, {{"cents_shift", 40}}), 69},     // 40 cents sharp of A4
      {note(0.0, 3.0, 67.0, {{"contour", {-80, 80}}}), 67},  // a slow 160-cent rise on G4
  };
  NoteList notes;
  std::vector<double> editedStarts, referenceStarts;
  double at = 0.5;
  for (const Pair& p : pairs) {
    const double length = p.edited.endTime() - p.edited.startTime();
    Json edited = p.edited.json();
    edited["start_time"] = at, edited["end_time"] = at + length;
    notes.push_back(NoteRecord(edited));
    editedStarts.push_back(at);
    at += length + 0.5;
    notes.push_back(note(at, at + 1.0, p.key));
    referenceStarts.push_back(at);
    at += 1.5;
  }
  notes.push_back(note(at, at + 1.0, 62.0, {{"isMuted", true}}));

  const auto track = renderAndTrack(notes, 73);  // flute: a steady, clearly pitched tone
  EXPECT_TRUE(std::isnan(medianPitch(track, at + 0.2, at + 0.9))) << "the muted note sounds";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const double reference = medianPitch(track, referenceStarts[i] + 0.2, referenceStarts[i] + 0.9);
    ASSERT_NEAR(reference, pairs[i].key, 0.25) << "the plain note on " << pairs[i].key;
    const double sampleTuning = reference - pairs[i].key;
    const NoteRecord& edited = pairs[i].edited;
    const double length = edited.endTime() - edited.startTime();
    for (double fraction : {0.3, 0.5, 0.7}) {
      const double t = editedStarts[i] + fraction * length;
      const double heard = medianPitch(track, t - 0.03, t + 0.03) - sampleTuning;
      EXPECT_NEAR(heard, editedPitchAt(edited, fraction), 0.10) << "note " << i << " at " << fraction;
    }
  }
}

}  // namespace
}  // namespace tessaly
