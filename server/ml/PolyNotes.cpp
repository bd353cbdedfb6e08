/*
 * Turns the model's per-frame key likelihoods into notes, and notes into JSON records. createNotes
 * works on a private copy of the note likelihoods and zeroes what each note covers, so the order
 * in which seeds are handled shapes the result. Onset seeds go first, then strong frames still
 * left over; harmonics are judged once both passes are done. Amplitudes and bends are read from
 * the model itself, not from the zeroed copy. noteRecords looks up times by frame index, so it
 * needs the same Posteriorgrams the notes came from.
 */
#include "server/ml/PolyNotes.h"

#include <algorithm>
#include <cmath>

namespace tessaly::server::ml {
namespace {

constexpr int kLowestMidi = 21;
constexpr int kBendReachBins = 4;       // a semitone and a third each way
constexpr float kContourFloor = 0.05f;  // a weaker contour peak says nothing about the pitch

// Note likelihoods not yet explained by a note, frames × keys.
class Activation {
 public:
  explicit Activation(const Posteriorgrams& model) : values_(model.notes), frames_(model.frames) {}
  float at(int frame, int key) const { return values_[static_cast<std::size_t>(frame) * kModelKeys + key]; }
  int frames() const { return frames_; }
  // The key and its neighbours over [start, end) belong to a note now.
  void claim(int start, int end, int key) {
    // Keys are clamped at the ends of the keyboard: key 0 clears keys 0 and 1 only. A zeroed cell
    // falls below any positive threshold, which keeps later searches from growing over it or
    // seeding from it.
    for (int f = start; f < end; ++f)
      for (int k = std::max(0, key - 1); k <= std::min(kModelKeys - 1, key + 1); ++k)
        values_[static_cast<std::size_t>(f) * kModelKeys + k] = 0.0f;
  }

 private:
  std::vector<float> values_;
  int frames_;
};

// The last frame from `from` on (stepping by `step`) before the key falls
// below the threshold for longer than the tolerance.
int lastActiveFrame(const Activation& activation, int key, int from, int step,
                    const PolyNoteOptions& options) {
  // The starting frame is returned even if it is itself below the threshold, since only the frames
  // after it are tested.
  int last = from, below = 0;
  for (int f = from + step; f >= 0 && f < activation.frames(); f += step) {
    if (activation.at(f, key) >= options.frameThreshold) {
      last = f;
      below = 0;
    } else if (++below > options.toleranceFrames) {
      // With a tolerance of 11, eleven low frames in a row are bridged and the twelfth ends the
      // search. The result stays at the last active frame, so the trailing dip is not part of the
      // note.
      break;
    }
  }
  return last;
}

struct Seed {
  int frame;
  int key;
  float strength;
};

std::vector<Seed> onsetPeaks(const Posteriorgrams& model, float threshold) {
  std::vector<Seed> peaks;
  // Frames outside the map read as 0, so the first and last frames can be peaks too.
  auto onset = [&](int f, int k) {
    return f < 0 || f >= model.frames ? 0.0f : model.onsets[static_cast<std::size_t>(f) * kModelKeys + k];
  };
  for (int k = 0; k < kModelKeys; ++k)
    for (int f = 0; f < model.frames; ++f) {
      const float v = onset(f, k);
      // Strict on the left and loose on the right, so a flat top counts once: 0.2, 0.7, 0.7, 0.3
      // gives a peak at the first 0.7 only.
      if (v >= threshold && v > onset(f - 1, k) && v >= onset(f + 1, k)) peaks.push_back({f, k, v});
    }
  // Latest first, so an earlier note of the same key finds the later one's frames already zeroed
  // when it is grown.
  std::sort(peaks.begin(), peaks.end(), [](const Seed& a, const Seed& b) { return a.frame > b.frame; });
  return peaks;
}

std::vector<Seed> strongFrames(const Activation& activation, float threshold) {
  std::vector<Seed> seeds;
  for (int f = 0; f < activation.frames(); ++f)
    for (int k = 0; k < kModelKeys; ++k)
      if (activation.at(f, k) >= threshold) seeds.push_back({f, k, activation.at(f, k)});
  // Strongest first, so a clear key claims its weaker neighbours before they can seed notes of
  // their own.
  std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.strength > b.strength; });
  return seeds;
}

double bendAt(const Posteriorgrams& model, int frame, int key) {
  // The contour map starts a third of a semitone below the lowest key.
  const int centre = key * kContourBinsPerKey + 1;
  const float* row = model.contours.data() + static_cast<std::size_t>(frame) * kContourBins;
  const int lo = std::max(0, centre - kBendReachBins),
            hi = std::min(kContourBins - 1, centre + kBendReachBins);
  // Starting at the centre with a strict comparison keeps the key's own bin when another bin
  // merely equals it.
  int peak = centre;
  for (int b = lo; b <= hi; ++b)
    if (row[b] > row[peak]) peak = b;
  if (row[peak] < kContourFloor) return std::nan("");
  double offset = 0.0;
  // The parabola needs a bin on both sides, so a peak on the map's first or last bin keeps offset
  // 0.
  if (peak > 0 && peak < kContourBins - 1) {
    const double left = row[peak - 1], mid = row[peak], right = row[peak + 1];
    const double curvature = left - 2.0 * mid + right;
    // Only a downward curve has a top. With 0.4, 0.8, 0.6 the curvature is -0.6 and the offset 0.5
    // × -0.2 / -0.6, about 0.17 bins upwards.
    if (curvature < 0.0) offset = std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5);
  }
  // A bin is 33.3 cents, so a peak one bin above the centre with offset 0.17 gives about 39 cents.
  return (peak + offset - centre) * 100.0 / kContourBinsPerKey;
}

// Frames without a contour peak take their nearest neighbour's bend (0 when none has one).
std::vector<double> bendsOf(const Posteriorgrams& model, int start, int end, int key) {
  std::vector<double> bends;
  for (int f = start; f < end; ++f) bends.push_back(bendAt(model, f, key));
  double last = std::nan("");
  // The forward pass fills a gap with the bend before it; only frames ahead of the first bend stay
  // NaN. The backward pass fills those from the first bend: NaN, 10, NaN becomes 10, 10, 10.
  for (double& b : bends) std::isnan(b) ? (b = last) : (last = b);
  last = 0.0;
  for (auto b = bends.rbegin(); b != bends.rend(); ++b) std::isnan(*b) ? (*b = last) : (last = *b);
  return bends;
}

PolyNote makeNote(const Posteriorgrams& model, int start, int end, int key) {
  PolyNote note{start, end, key + kLowestMidi, 0.0, bendsOf(model, start, end, key)};
  for (int f = start; f < end; ++f)
    note.amplitude += model.notes[static_cast<std::size_t>(f) * kModelKeys + key];
  note.amplitude /= std::max(1, end - start);
  return note;
}

// Taken by value because nth_element reorders its input, and the caller's bends must stay in frame
// order. An even count gives the upper of the two middle values, not their mean.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double rounded(double value, double step) {
  return std::round(value / step) * step;
}

// Upper partials of a loud note can look like notes of their own, starting
// with it: a twelfth or more above, clearly weaker. An octave above is only
// taken for one when it is less than half as strong, since chords double
// octaves.
bool isHarmonicOf(const PolyNote& upper, const PolyNote& lower, const PolyNoteOptions& options) {
  if (std::abs(upper.startFrame - lower.startFrame) > options.harmonicStartFrames) return false;
  const int interval = upper.midi - lower.midi;
  if (interval == 12) return upper.amplitude < 0.5 * lower.amplitude;
  // Semitones from the fundamental to partials 3 to 8, rounded: the third lies 12 × log2(3), about
  // 19.02, above it.
  constexpr int kPartials[] = {19, 24, 28, 31, 34, 36};
  return std::find(std::begin(kPartials), std::end(kPartials), interval) != std::end(kPartials) &&
         upper.amplitude < 0.8 * lower.amplitude;
}

void dropHarmonics(std::vector<PolyNote>& notes, const PolyNoteOptions& options) {
  // All notes are marked before one is removed, so the verdicts do not depend on list order, and a
  // note that is itself dropped can still rule out another.
  std::vector<bool> harmonic(notes.size(), false);
  for (std::size_t i = 0; i < notes.size(); ++i)
    for (std::size_t j = 0; j < notes.size() && !harmonic[i]; ++j)
      harmonic[i] = i != j && isHarmonicOf(notes[i], notes[j], options);
  std::vector<PolyNote> kept;
  for (std::size_t i = 0; i < notes.size(); ++i)
    if (!harmonic[i]) kept.push_back(std::move(notes[i]));
  notes = std::move(kept);
}

}  // namespace

std::vector<PolyNote> createNotes(const Posteriorgrams& model, const PolyNoteOptions& options) {
  Activation activation(model);
  std::vector<PolyNote> notes;
  for (const Seed& onset : onsetPeaks(model, options.onsetThreshold)) {
    const int end = lastActiveFrame(activation, onset.key, onset.frame, +1, options) + 1;
    // A run that is too short claims nothing, so its frames stay open to other onsets and to the
    // second pass.
    if (end - onset.frame < options.minFrames) continue;
    notes.push_back(makeNote(model, onset.frame, end, onset.key));
    activation.claim(onset.frame, end, onset.key);
  }
  if (options.notesWithoutOnsets)
    for (const Seed& seed : strongFrames(activation, options.onsetThreshold)) {
      // The seeds are a snapshot taken before this loop, so each is checked again against the
      // current likelihoods.
      if (activation.at(seed.frame, seed.key) < options.onsetThreshold) continue;  // claimed meanwhile
      const int start = lastActiveFrame(activation, seed.key, seed.frame, -1, options);
      const int end = lastActiveFrame(activation, seed.key, seed.frame, +1, options) + 1;
      // Claimed before the length check, so the other seeds within a run that is too short are
      // skipped as well.
      activation.claim(start, end, seed.key);
      if (end - start >= options.minFrames) notes.push_back(makeNote(model, start, end, seed.key));
    }
  if (options.dropHarmonics) dropHarmonics(notes, options);
  std::sort(notes.begin(), notes.end(), [](const PolyNote& a, const PolyNote& b) {
    return a.startFrame != b.startFrame ? a.startFrame < b.startFrame : a.midi < b.midi;
  });
  return notes;
}

nlohmann::ordered_json noteRecords(const std::vector<PolyNote>& notes, const Posteriorgrams& model) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const PolyNote& note : notes) {
    const double midi = note.midi + median(note.bendCents) / 100.0;
    const double reference = std::round(midi);
    nlohmann::ordered_json record;
    record["start_time"] = rounded(model.times[note.startFrame], 0.001);
    record["end_time"] = rounded(model.endTime(note.endFrame - 1), 0.001);
    record["actual_midi"] = rounded(midi, 0.01);
    record["amplitude"] = rounded(note.amplitude, 0.001);
    nlohmann::ordered_json bends = nlohmann::ordered_json::array();
    // Bends are moved from the note's key to the rounded pitch. Key 60 with a median bend of 70
    // cents gives 60.7 and reference 61, so a bend of 70 is written as -30.
    for (const double cents : note.bendCents)
      bends.push_back(std::lround(cents + (note.midi - reference) * 100.0));
    record["pitch_bends"] = std::move(bends);
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace tessaly::server::ml
