#pragma once
// The rendered evaluation set (bench/eval/make_eval_set.py): songs whose
// melody and bass were played from generated MIDI, with the played notes as
// ground truth, and the scores the analysis benchmarks read it with. The
// set lives under the build folder (TESSALY_EVAL_DIR overrides it); a
// benchmark that finds no set skips and says how to make one.
//
// aubio's command-line tools, when installed, are run on the same files as
// the reference.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "server/analysis/NoteSegmenter.h"
#include "server/analysis/PitchTracker.h"

namespace eval {

struct PlayedNote {
  double start = 0.0;     // seconds
  double end = 0.0;       // seconds
  double midi = 0.0;      // as written
  double sounding = 0.0;  // fractional MIDI the preset really sounds for it; 0 = as written
  double soundingMidi() const { return sounding > 0.0 ? sounding : midi; }
};

// (time in seconds, fractional MIDI) readings of the pitch as it sounds.
using PitchFrames = std::vector<std::pair<double, double>>;

struct Song {
  std::filesystem::path folder;
  std::vector<PlayedNote> melody, bass;
  // Every 10 ms inside each played note, read from a dry render of the part
  // alone (empty for older sets): the vibrato some samples were recorded with.
  PitchFrames melodyPitch, bassPitch;
  std::string path(const char* file) const { return (folder / file).string(); }
};

inline std::filesystem::path setFolder() {
  if (const char* dir = std::getenv("TESSALY_EVAL_DIR")) return dir;
  return TESSALY_EVAL_DIR;
}

inline std::vector<PlayedNote> readNotes(const std::filesystem::path& file) {
  std::vector<PlayedNote> notes;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    PlayedNote note;
    if (!(fields >> note.start >> note.end >> note.midi)) continue;
    fields >> note.sounding;  // older sets have no fourth column
    notes.push_back(note);
  }
  return notes;
}

inline PitchFrames readPitchFrames(const std::filesystem::path& file) {
  PitchFrames frames;
  std::ifstream in(file);
  double time = 0.0, midi = 0.0;
  while (in >> time >> midi) frames.emplace_back(time, midi);
  return frames;
}

// The sounding pitch at `time` from readings at most 10.5 ms apart on each
// side, joined linearly; NaN where there is none.
inline double pitchAt(const PitchFrames& truth, double time) {
  const auto after = std::lower_bound(truth.begin(), truth.end(), std::make_pair(time, -1e9));
  if (after != truth.end() && after->first - time < 1e-6) return after->second;
  if (after == truth.begin() || after == truth.end()) return std::nan("");
  const auto before = after - 1;
  if (after->first - before->first > 0.0105) return std::nan("");
  const double share = (time - before->first) / (after->first - before->first);
  return before->second + share * (after->second - before->second);
}

inline std::vector<Song> loadSongs() {
  std::vector<Song> songs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(setFolder(), error)) {
    if (!std::filesystem::exists(entry.path() / "mix.wav")) continue;
    songs.push_back({entry.path(), readNotes(entry.path() / "melody.notes"),
                     readNotes(entry.path() / "bass.notes"), readPitchFrames(entry.path() / "melody.pitch"),
                     readPitchFrames(entry.path() / "bass.pitch")});
  }
  std::sort(songs.begin(), songs.end(), [](const Song& a, const Song& b) { return a.folder < b.folder; });
  return songs;
}

inline const char* kMissingSet =
    "no evaluation set: run scripts/eval (or bench/eval/make_eval_set.py build/eval)";

// Note matching counts, summed over songs before the F-measure is taken.
struct NoteScore {
  double matched = 0, detected = 0, played = 0;
  double offGrid = 0;       // detected notes more than 25 cents from any semitone
  double aboveCompass = 0;  // detected notes above the highest played note
  void add(const NoteScore& other) {
    matched += other.matched, detected += other.detected, played += other.played;
    offGrid += other.offGrid, aboveCompass += other.aboveCompass;
  }
  double f() const { return detected + played > 0 ? 2 * matched / (detected + played) : 0.0; }
  double offGridShare() const { return detected > 0 ? offGrid / detected : 0.0; }
  double aboveShare() const { return detected > 0 ? aboveCompass / detected : 0.0; }
};

// A detected note matches the nearest unused played note whose onset is
// within `onsetSeconds` and whose pitch is within `cents`.
inline NoteScore scoreNotes(const std::vector<PlayedNote>& detected, const std::vector<PlayedNote>& played,
                            double onsetSeconds = 0.05, double cents = 50.0) {
  NoteScore score;
  score.detected = static_cast<double>(detected.size());
  score.played = static_cast<double>(played.size());
  double highest = 0.0;
  for (const auto& note : played) highest = std::max(highest, note.midi);
  std::vector<bool> used(played.size(), false);
  for (const auto& note : detected) {
    score.offGrid += std::abs(note.midi - std::round(note.midi)) > 0.25;
    score.aboveCompass += note.midi > highest + 0.5;
    std::ptrdiff_t best = -1;
    for (std::size_t i = 0; i < played.size(); ++i) {
      const double distance = std::abs(note.start - played[i].start);
      if (used[i] || distance > onsetSeconds || std::abs(note.midi - played[i].midi) * 100.0 > cents)
        continue;
      if (best < 0 || distance < std::abs(note.start - played[best].start))
        best = static_cast<std::ptrdiff_t>(i);
    }
    if (best >= 0) used[best] = true, ++score.matched;
  }
  return score;
}

inline std::vector<PlayedNote> asPlayed(const std::vector<tessaly::server::analysis::DetectedNote>& notes) {
  std::vector<PlayedNote> out;
  for (const auto& note : notes) out.push_back({note.startTime, note.endTime, note.midi});
  return out;
}

// Raw pitch accuracy: of the frames inside a played note, the share whose
// pitch is voiced and within 50 (10) cents of the pitch as it sounds.
//
// The soundfont's samples are tuned only to within a few cents (up to about
// 9 here), and some (violin, flute, sax, the voices) were recorded with a
// vibrato of 10–30 cents. So the generator reads the sounding pitch every
// 10 ms from a dry render of each part alone, knowing the note (its
// .pitch file), and the shares are judged against that, or, where it has
// no reading (a note's first and last 20 ms, older sets), against the
// key's sounding pitch, measured from an isolated render of it.
// `within10Note` is the 10-cent share against the key's sounding pitch
// everywhere; `within10Written` against the written pitch.
// `within10Tuned` counts the frames within 10 cents of the median of the
// trace's own frames on that key in the file: how steady the trace is,
// not how right.
struct PitchScore {
  double frames = 0, within50 = 0, within10 = 0, within10Note = 0, within10Written = 0, within10Tuned = 0;
  void add(const PitchScore& other) {
    frames += other.frames, within50 += other.within50, within10 += other.within10;
    within10Note += other.within10Note, within10Written += other.within10Written;
    within10Tuned += other.within10Tuned;
  }
  double rpa50() const { return frames > 0 ? within50 / frames : 0.0; }
  double rpa10() const { return frames > 0 ? within10 / frames : 0.0; }
  double rpa10Note() const { return frames > 0 ? within10Note / frames : 0.0; }
  double rpa10Written() const { return frames > 0 ? within10Written / frames : 0.0; }
  double rpa10Tuned() const { return frames > 0 ? within10Tuned / frames : 0.0; }
};

// `frames` holds (time, midi) with midi <= 0 for unvoiced. The first 30 ms
// of a note (its attack) and anything after its release are not scored.
inline PitchScore scorePitch(const PitchFrames& frames, const std::vector<PlayedNote>& played,
                             const PitchFrames& truth = {}) {
  constexpr double kUnvoiced = -1e9;
  // Per scored frame: the written pitch, and the cents from it, from the
  // key's sounding pitch and from the pitch read at that moment.
  struct Scored {
    double key = 0.0, fromWritten = kUnvoiced, fromKey = kUnvoiced, fromMoment = kUnvoiced;
  };
  std::vector<Scored> scored;
  std::size_t note = 0;
  for (const auto& [time, midi] : frames) {
    while (note < played.size() && played[note].end < time) ++note;
    if (note >= played.size()) break;
    if (time < played[note].start + 0.03 || time > played[note].end) continue;
    Scored frame{played[note].midi};
    if (midi > 0.0) {
      const double moment = pitchAt(truth, time);
      frame.fromWritten = (midi - played[note].midi) * 100.0;
      frame.fromKey = (midi - played[note].soundingMidi()) * 100.0;
      frame.fromMoment = (midi - (std::isnan(moment) ? played[note].soundingMidi() : moment)) * 100.0;
    }
    scored.push_back(frame);
  }
  std::map<double, std::vector<double>> byKey;
  for (const auto& frame : scored)
    if (std::abs(frame.fromWritten) <= 50.0) byKey[frame.key].push_back(frame.fromWritten);
  std::map<double, double> keyTuning;
  for (auto& [key, cents] : byKey) {
    std::nth_element(cents.begin(), cents.begin() + static_cast<std::ptrdiff_t>(cents.size() / 2),
                     cents.end());
    keyTuning[key] = cents[cents.size() / 2];
  }
  PitchScore score;
  for (const auto& frame : scored) {
    ++score.frames;
    score.within50 += std::abs(frame.fromMoment) <= 50.0;
    score.within10 += std::abs(frame.fromMoment) <= 10.0;
    score.within10Note += std::abs(frame.fromKey) <= 10.0;
    score.within10Written += std::abs(frame.fromWritten) <= 10.0;
    const auto tuning = keyTuning.find(frame.key);
    score.within10Tuned += tuning != keyTuning.end() && std::abs(frame.fromWritten - tuning->second) <= 10.0;
  }
  return score;
}

// With TESSALY_EVAL_VERBOSE set, the benchmarks print each song's figures
// on stderr, so a change's gains and losses can be traced to songs.
inline bool verbose() {
  return std::getenv("TESSALY_EVAL_VERBOSE") != nullptr;
}

inline void reportSong(const Song& song, const char* part, const NoteScore& notes, const PitchScore* pitch) {
  if (!verbose()) return;
  std::fprintf(stderr, "%s %-7s F %.3f  found %3.0f played %3.0f matched %3.0f  off25 %.3f",
               song.folder.filename().string().c_str(), part, notes.f(), notes.detected, notes.played,
               notes.matched, notes.offGridShare());
  if (pitch) std::fprintf(stderr, "  rpa50 %.3f rpa10 %.3f", pitch->rpa50(), pitch->rpa10());
  std::fprintf(stderr, "\n");
}

// With TESSALY_EVAL_DUMP naming a folder, the notes and the pitch frames
// found for each song are written there as text, for reading beside the
// played notes (<song>-<part>.notes: start end midi; .frames: time midi).
inline void dumpSong(const Song& song, const char* part, const std::vector<PlayedNote>& detected,
                     const std::vector<std::pair<double, double>>& frames) {
  const char* folder = std::getenv("TESSALY_EVAL_DUMP");
  if (!folder) return;
  std::filesystem::create_directories(folder);
  const std::string stem = std::string(folder) + "/" + song.folder.filename().string() + "-" + part;
  std::ofstream notes(stem + ".notes");
  for (const auto& note : detected) notes << note.start << ' ' << note.end << ' ' << note.midi << '\n';
  std::ofstream pitch(stem + ".frames");
  for (const auto& [time, midi] : frames) pitch << time << ' ' << midi << '\n';
}

inline PitchFrames framesOf(const tessaly::server::analysis::PitchTrack& track) {
  std::vector<std::pair<double, double>> out;
  for (const auto& frame : track.frames) out.emplace_back(frame.time, frame.voiced ? frame.midi : 0.0);
  return out;
}

// aubio's tools, run through the shell; empty when they are not installed.
inline std::vector<std::string> linesOf(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return lines;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) lines.emplace_back(buffer);
  pclose(pipe);
  return lines;
}

inline bool haveAubio() {
  return std::system("command -v aubionotes >/dev/null 2>&1 && command -v aubiopitch >/dev/null 2>&1") == 0;
}

inline std::vector<PlayedNote> aubioNotes(const std::string& wav) {
  std::vector<PlayedNote> notes;
  for (const auto& line : linesOf("aubionotes -i '" + wav + "'")) {
    std::istringstream in(line);
    PlayedNote note;
    if (in >> note.midi >> note.start >> note.end) notes.push_back(note);
  }
  return notes;
}

inline std::vector<std::pair<double, double>> aubioPitch(const std::string& wav) {
  std::vector<std::pair<double, double>> frames;
  for (const auto& line : linesOf("aubiopitch -u midi -i '" + wav + "'")) {
    std::istringstream in(line);
    double time = 0, midi = 0;
    if (in >> time >> midi) frames.emplace_back(time, midi);
  }
  return frames;
}

}  // namespace eval
