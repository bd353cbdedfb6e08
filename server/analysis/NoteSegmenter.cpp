#include "server/analysis/NoteSegmenter.h"

#include <algorithm>
#include <cmath>

#include "server/analysis/Attacks.h"
#include "server/analysis/OctaveGuard.h"
#include "server/analysis/OnsetDetector.h"

namespace tessaly::server::analysis {
namespace {

struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;  // exclusive
};

std::vector<Range> voicedRuns(const PitchTrack& track, int bridgeFrames) {
  std::vector<Range> runs;
  const auto& frames = track.frames;
  std::size_t t = 0;
  while (t < frames.size()) {
    if (!frames[t].voiced) {
      ++t;
      continue;
    }
    Range run{t, t + 1};
    std::size_t next = t + 1;
    while (next < frames.size()) {
      if (frames[next].voiced) {
        run.end = ++next;
        continue;
      }
      std::size_t gapEnd = next;
      while (gapEnd < frames.size() && !frames[gapEnd].voiced) ++gapEnd;
      if (gapEnd >= frames.size() || gapEnd - next > static_cast<std::size_t>(bridgeFrames)) break;
      next = gapEnd;
    }
    runs.push_back(run);
    t = run.end;
  }
  return runs;
}

// The run's pitch with bridged gaps filled by the last voiced value.
std::vector<double> filledPitch(const PitchTrack& track, const Range& run) {
  std::vector<double> pitch;
  pitch.reserve(run.end - run.begin);
  double last = track.frames[run.begin].midi;
  for (std::size_t t = run.begin; t < run.end; ++t) {
    if (track.frames[t].voiced) last = track.frames[t].midi;
    pitch.push_back(last);
  }
  return pitch;
}

std::vector<double> movingMean(const std::vector<double>& values, int halfWidth) {
  std::vector<double> prefix(values.size() + 1, 0.0);
  for (std::size_t i = 0; i < values.size(); ++i) prefix[i + 1] = prefix[i] + values[i];
  std::vector<double> mean(values.size());
  const auto n = static_cast<std::int64_t>(values.size());
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t a = std::max<std::int64_t>(0, i - halfWidth),
                       b = std::min<std::int64_t>(n, i + halfWidth + 1);
    mean[i] = (prefix[b] - prefix[a]) / static_cast<double>(b - a);
  }
  return mean;
}

// The median of `values`, 0 for none.
double medianOrZero(std::vector<double> values) {
  return values.empty() ? 0.0 : medianOf(std::span(values));
}

double medianPitch(const std::vector<double>& pitch, const Range& part) {
  return medianOrZero(std::vector<double>(pitch.begin() + static_cast<std::ptrdiff_t>(part.begin),
                                          pitch.begin() + static_cast<std::ptrdiff_t>(part.end)));
}

// Parts of the run (indices relative to it) where the averaged pitch holds still.
std::vector<Range> steadyParts(const std::vector<double>& smoothed, int probe, double tolerance) {
  std::vector<Range> parts;
  const auto n = static_cast<std::int64_t>(smoothed.size());
  bool inside = false;
  for (std::int64_t i = 0; i < n; ++i) {
    const double change =
        std::abs(smoothed[std::min(n - 1, i + probe)] - smoothed[std::max<std::int64_t>(0, i - probe)]);
    const bool steady = change < tolerance;
    if (steady && !inside) parts.push_back({static_cast<std::size_t>(i), static_cast<std::size_t>(i)});
    if (steady) parts.back().end = static_cast<std::size_t>(i + 1);
    inside = steady;
  }
  return parts;
}

// Splits one voiced run into note ranges (relative to the run).
std::vector<Range> splitRun(const std::vector<double>& pitch, const SegmenterOptions& o, double hopSeconds) {
  const int halfWidth = std::max(1, static_cast<int>(std::lround(o.smoothingSeconds / hopSeconds / 2)));
  const int probe = std::max(1, static_cast<int>(std::lround(o.probeSeconds / hopSeconds)));
  const auto smoothed = movingMean(pitch, halfWidth);
  auto parts = steadyParts(smoothed, probe, o.steadySemitones);
  if (parts.empty()) return {{0, pitch.size()}};
  // Neighbouring steady parts at one pitch are one note.
  std::vector<Range> merged{parts.front()};
  std::vector<double> levels{medianPitch(pitch, parts.front())};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const double level = medianPitch(pitch, parts[i]);
    if (std::abs(level - levels.back()) < o.sameNoteSemitones) {
      merged.back().end = parts[i].end;
      levels.back() = medianPitch(pitch, merged.back());
    } else {
      merged.push_back(parts[i]);
      levels.push_back(level);
    }
  }
  // Cut each transition where the averaged pitch passes halfway between the two levels.
  std::vector<Range> notes;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < merged.size(); ++i) {
    const double halfway = 0.5 * (levels[i] + levels[i + 1]);
    const bool rising = levels[i + 1] > levels[i];
    std::size_t cut = (merged[i].end + merged[i + 1].begin) / 2;
    for (std::size_t t = merged[i].end; t < merged[i + 1].begin; ++t) {
      if (rising ? smoothed[t] >= halfway : smoothed[t] <= halfway) {
        cut = t;
        break;
      }
    }
    notes.push_back({start, cut});
    start = cut;
  }
  notes.push_back({start, pitch.size()});
  return notes;
}

// Splits notes at strong attacks inside them (a re-struck note of the same
// pitch) and moves each start onto the attack nearest before where the
// pitch took over. Ranges are absolute frame indices, in time order.
void applyOnsets(std::vector<Range>& notes, const std::vector<Attack>& attacks, const SegmenterOptions& o,
                 double hop, std::size_t frameCount) {
  const auto frameOf = [&](double seconds) {
    return static_cast<std::size_t>(
        std::clamp(std::lround(seconds / hop), 0L, static_cast<long>(frameCount)));
  };
  const auto minFrames = static_cast<std::size_t>(std::ceil(o.minNoteSeconds / hop));
  const auto guardFrames = static_cast<std::size_t>(std::ceil(o.splitGuardSeconds / hop));
  std::vector<Range> split;
  for (const Range& note : notes) {
    std::size_t begin = note.begin;
    for (const Attack& attack : attacks) {
      if (!attack.splits) continue;
      const std::size_t at = frameOf(attack.time);
      if (at < begin + std::max(minFrames, guardFrames) || at + minFrames > note.end) continue;
      split.push_back({begin, at});
      begin = at;
    }
    split.push_back({begin, note.end});
  }
  for (std::size_t i = 0; i < split.size(); ++i) {
    const double start = static_cast<double>(split[i].begin) * hop;
    const Attack* chosen = nullptr;
    for (const Attack& attack : attacks) {
      if (attack.strength < o.snapStrength || attack.time < start - o.snapBeforeSeconds) continue;
      if (attack.time > start + o.snapAfterSeconds) break;
      if (!chosen || attack.strength > chosen->strength) chosen = &attack;
    }
    if (!chosen) continue;
    std::size_t begin = frameOf(chosen->time);
    if (i > 0) begin = std::max(begin, split[i - 1].begin + minFrames);
    if (begin >= split[i].end) continue;
    if (i > 0 && (split[i - 1].end > begin || split[i - 1].end == split[i].begin)) split[i - 1].end = begin;
    split[i].begin = begin;
  }
  notes = std::move(split);
}

// A note of one pitch played again after a short rest shows no new pitch
// and, on a sustained instrument in a reverberant room, often no sharp
// attack either; but its level falls into the rest and climbs again. A
// valley in the level (RMS over `windowSeconds` around each frame) that
// lies `dipRatio` below the loudest level on each side within
// `dipSideSeconds` starts a new note.
std::vector<double> frameLevels(const MonoSignal& signal, double hop, std::size_t frameCount,
                                double windowSeconds) {
  std::vector<double> levels(frameCount);
  const auto half = static_cast<std::int64_t>(0.5 * windowSeconds * signal.sampleRate);
  for (std::size_t t = 0; t < frameCount; ++t) {
    const auto centre = static_cast<std::int64_t>(static_cast<double>(t) * hop * signal.sampleRate);
    levels[t] = rmsOf(signal.samples, centre - half, centre + half);
  }
  return levels;
}

void splitAtLevelDips(std::vector<Range>& notes, const std::vector<double>& levels, const SegmenterOptions& o,
                      double hop) {
  const auto minFrames = static_cast<std::size_t>(std::ceil(o.minNoteSeconds / hop));
  const auto side = static_cast<std::size_t>(std::ceil(o.dipSideSeconds / hop));
  const auto valley = static_cast<std::size_t>(std::ceil(o.dipValleySeconds / hop));
  std::vector<Range> split;
  for (const Range& note : notes) {
    std::size_t begin = note.begin;
    for (std::size_t t = note.begin + minFrames; t + minFrames < note.end; ++t) {
      if (t < begin + minFrames || t < side || t + side >= levels.size()) continue;
      const auto lowest = *std::min_element(levels.begin() + static_cast<std::ptrdiff_t>(t - valley),
                                            levels.begin() + static_cast<std::ptrdiff_t>(t + valley + 1));
      if (levels[t] > lowest) continue;
      const double before = *std::max_element(levels.begin() + static_cast<std::ptrdiff_t>(t - side),
                                              levels.begin() + static_cast<std::ptrdiff_t>(t));
      const double after = *std::max_element(levels.begin() + static_cast<std::ptrdiff_t>(t + 1),
                                             levels.begin() + static_cast<std::ptrdiff_t>(t + side + 1));
      if (std::min(before, after) < o.dipRatio * levels[t]) continue;
      split.push_back({begin, t});
      begin = t;
    }
    split.push_back({begin, note.end});
  }
  notes = std::move(split);
}

// The first frames of a note can lock onto a partial or a sub-harmonic
// before the pitch settles: a short note running straight into the next
// one more than an octave away is that note's attack. So is a note shorter
// than a re-strike may follow its attack, running into one of its own pitch.
void absorbAttackBlips(std::vector<DetectedNote>& notes, const SegmenterOptions& o) {
  for (std::size_t i = 0; i + 1 < notes.size();) {
    DetectedNote& blip = notes[i];
    const DetectedNote& next = notes[i + 1];
    const bool runsIn = next.startTime - blip.endTime < 0.01;
    const double length = blip.endTime - blip.startTime;
    const double interval = std::abs(blip.midi - next.midi);
    const bool attack = (length < o.blipSeconds && interval > 11.5) ||
                        (length < o.splitGuardSeconds && interval < o.sameNoteSemitones);
    if (runsIn && attack) {
      notes[i + 1].startTime = blip.startTime;
      notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

// Where one note runs straight into the next at a new pitch with no onset
// of `strength` near the second's start, the pitch only drifted: on a
// plucked bass, a chord note leaking into a dying note's tail pulls it. The
// second is the first's tail.
void joinUnattackedNotes(std::vector<DetectedNote>& notes, const std::vector<Onset>& onsets,
                         double strength) {
  const auto attackNear = [&](double time) {
    return std::any_of(onsets.begin(), onsets.end(), [&](const Onset& onset) {
      return onset.strength >= strength && onset.time > time - 0.12 && onset.time < time + 0.04;
    });
  };
  for (std::size_t i = 1; i < notes.size();) {
    const bool runsIn = notes[i].startTime - notes[i - 1].endTime < 0.01;
    const bool newPitch = std::abs(notes[i].midi - notes[i - 1].midi) > 0.5;
    if (runsIn && newPitch && !attackNear(notes[i].startTime)) {
      notes[i - 1].endTime = notes[i].endTime;
      notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

}  // namespace

std::vector<DetectedNote> segmentNotes(const PitchTrack& track, const MonoSignal& signal,
                                       const SegmenterOptions& options) {
  const double hop = track.hopSeconds;
  std::vector<Range> ranges;
  for (const Range& run : voicedRuns(track, options.bridgeFrames)) {
    const auto pitch = filledPitch(track, run);
    for (const Range& part : splitRun(pitch, options, hop))
      ranges.push_back({run.begin + part.begin, run.begin + part.end});
  }
  std::vector<Onset> onsets;
  if ((options.useOnsets || options.joinWithoutAttackStrength > 0.0) && !ranges.empty()) {
    OnsetOptions onsetOptions;
    onsetOptions.sampleRate = signal.sampleRate;
    onsetOptions.hop = std::max(1, static_cast<int>(std::lround(hop * signal.sampleRate)));
    onsets = detectOnsets(signal.samples, onsetOptions);
  }
  if (options.useOnsets && !ranges.empty())
    applyOnsets(ranges, attacksOf(onsets, signal, options), options, hop, track.frames.size());
  if (options.dipRatio > 0.0 && !ranges.empty())
    splitAtLevelDips(ranges, frameLevels(signal, hop, track.frames.size(), options.dipWindowSeconds), options,
                     hop);
  std::vector<DetectedNote> notes;
  for (const Range& range : ranges) {
    DetectedNote note;
    note.startTime = static_cast<double>(range.begin) * hop;
    note.endTime = static_cast<double>(range.end) * hop;
    if (note.endTime - note.startTime < options.minNoteSeconds) continue;
    std::vector<double> voiced;
    for (std::size_t t = range.begin; t < range.end; ++t)
      if (track.frames[t].voiced) voiced.push_back(track.frames[t].midi);
    if (voiced.empty()) continue;
    note.midi = medianOrZero(std::move(voiced));
    const auto rate = static_cast<double>(signal.sampleRate);
    if (options.checkOctaves) {
      const double shifted = octaveCheckedMidi(
          signal.samples, signal.sampleRate, static_cast<std::int64_t>(note.startTime * rate),
          static_cast<std::int64_t>(note.endTime * rate), note.midi, options.minMidi, options.maxMidi);
      // The frames are the tracker's: shift them with the note.
      note.midi = shifted;
    }
    note.amplitude = amplitudeFromRms(rmsOf(signal.samples, static_cast<std::int64_t>(note.startTime * rate),
                                            static_cast<std::int64_t>(note.endTime * rate)));
    notes.push_back(note);
  }
  absorbAttackBlips(notes, options);
  if (options.joinWithoutAttackStrength > 0.0)
    joinUnattackedNotes(notes, onsets, options.joinWithoutAttackStrength);
  return notes;
}

}  // namespace tessaly::server::analysis
