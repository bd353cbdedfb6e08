#include "server/rhythm/RhythmGrid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "server/rhythm/AubioBeats.h"
#include "server/rhythm/BeatLevels.h"
#include "server/rhythm/OnsetCurves.h"

namespace tessaly::server::rhythm {
namespace {

// A bar whose beat period differs from its segment's by more than this
// share starts a new tempo segment (when the next bar agrees).
constexpr double kTempoChangeShare = 0.025;
// Fewer heard beats than this are no grid.
constexpr std::ptrdiff_t kMinBeats = 6;

struct Meter {
  int beatsPerBar = 4;
  int subdivision = 2;  // 3 in compound meters
  int phase = 0;        // index of the first downbeat among the beats
};

double beatLength(const std::vector<double>& beats, std::size_t i) {
  if (i + 1 < beats.size()) return beats[i + 1] - beats[i];
  return i > 0 ? beats[i] - beats[i - 1] : 0.5;
}

// 3 when the onsets between beats fall on thirds rather than on halves.
int subdivisionOf(const Curves& c, const std::vector<double>& beats) {
  double halves = 0.0, thirds = 0.0;
  for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
    const double start = beats[i], d = beatLength(beats, i), reach = 0.05 * d;
    halves += c.at(c.texture, start + d / 2, reach);
    thirds += 0.5 * (c.at(c.texture, start + d / 3, reach) + c.at(c.texture, start + 2 * d / 3, reach));
  }
  return thirds > 1.25 * halves ? 3 : 2;
}

// How far the harmony of each beat moved from the beat before (0 = alike,
// 1 = nothing in common).
std::vector<double> harmonyChanges(const Curves& c, const std::vector<double>& beats) {
  std::vector<std::array<double, 12>> profiles;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    std::array<double, 12> sum{};
    const auto from = static_cast<std::size_t>(std::max(0.0, beats[i] * c.rate));
    const auto to =
        std::min(c.chroma.size(), static_cast<std::size_t>((beats[i] + beatLength(beats, i)) * c.rate));
    for (std::size_t f = from; f < to; ++f)
      for (std::size_t k = 0; k < 12; ++k) sum[k] += c.chroma[f][k];
    profiles.push_back(sum);
  }
  std::vector<double> changes(beats.size(), 0.0);
  for (std::size_t i = 1; i < profiles.size(); ++i) {
    double dot = 0, a = 0, b = 0;
    for (std::size_t k = 0; k < 12; ++k) {
      dot += profiles[i][k] * profiles[i - 1][k];
      a += profiles[i][k] * profiles[i][k];
      b += profiles[i - 1][k] * profiles[i - 1][k];
    }
    changes[i] = a > 0 && b > 0 ? 1.0 - dot / std::sqrt(a * b) : 0.0;
  }
  if (changes.size() > 1) changes[0] = changes[1];
  return changes;
}

// Each dimension scaled to zero mean and unit spread across the rows.
void standardise(std::vector<std::vector<double>>& rows) {
  if (rows.empty()) return;
  for (std::size_t d = 0; d < rows.front().size(); ++d) {
    double mean = 0, square = 0;
    for (const auto& r : rows) mean += r[d];
    mean /= static_cast<double>(rows.size());
    for (const auto& r : rows) square += (r[d] - mean) * (r[d] - mean);
    const double spread = std::sqrt(square / static_cast<double>(rows.size()));
    for (auto& r : rows) r[d] = spread > 1e-9 ? (r[d] - mean) / spread : 0.0;
  }
}

// What happens within each beat: every band at six points of the beat (the
// halves and the thirds), and how far the harmony moved.
std::vector<std::vector<double>> beatCells(const Curves& c, const std::vector<double>& beats,
                                           const std::vector<double>& changes) {
  std::vector<std::vector<double>> cells;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    const double d = beatLength(beats, i);
    std::vector<double> cell;
    for (const auto& band : c.cellBands)
      for (int k = 0; k < 6; ++k) cell.push_back(c.at(band, beats[i] + k * d / 6, 0.04 * d));
    cell.push_back(3.0 * changes[i]);
    cells.push_back(std::move(cell));
  }
  standardise(cells);
  return cells;
}

// How alike beats `lag` apart are (mean correlation of their cells).
double repetition(const std::vector<std::vector<double>>& cells, std::size_t lag) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i + lag < cells.size(); ++i) {
    double dot = 0, a = 0, b = 0;
    for (std::size_t d = 0; d < cells[i].size(); ++d) {
      dot += cells[i][d] * cells[i + lag][d];
      a += cells[i][d] * cells[i][d];
      b += cells[i + lag][d] * cells[i + lag][d];
    }
    if (a > 0 && b > 0) sum += dot / std::sqrt(a * b);
    ++count;
  }
  return count ? sum / static_cast<double>(count) : 0.0;
}

// The phase at which the first beat of a bar of `period` beats is accented
// most above the other beats.
int barPhase(const std::vector<double>& accents, int period) {
  double bestContrast = -1e9;
  int bestPhase = 0;
  for (int phase = 0; phase < period; ++phase) {
    std::vector<double> sum(static_cast<std::size_t>(period), 0.0),
        count(static_cast<std::size_t>(period), 0.0);
    for (std::size_t i = 0; i < accents.size(); ++i) {
      const auto k = static_cast<std::size_t>((static_cast<int>(i) - phase + period * 64) % period);
      sum[k] += accents[i];
      count[k] += 1.0;
    }
    double others = 0.0;
    for (std::size_t k = 1; k < sum.size(); ++k) others += sum[k] / std::max(1.0, count[k]);
    const double contrast = sum[0] / std::max(1.0, count[0]) - others / static_cast<double>(period - 1);
    if (contrast > bestContrast) {
      bestContrast = contrast;
      bestPhase = phase;
    }
  }
  return bestPhase;
}

Meter findMeter(const Curves& c, const std::vector<double>& beats, const RhythmHints& hints) {
  const std::vector<double> changes = harmonyChanges(c, beats);
  std::vector<double> accents;
  double changeMean = 0.0;
  for (double v : changes) changeMean += v / static_cast<double>(changes.size());
  for (std::size_t i = 0; i < beats.size(); ++i)
    accents.push_back(c.at(c.accent, beats[i], 0.04) + 4.0 * (changes[i] - changeMean));

  Meter meter;
  if (hints.timeSig) {
    const int sig = *hints.timeSig;
    meter.subdivision = sig % 3 == 0 && sig > 3 ? 3 : 2;
    meter.beatsPerBar = meter.subdivision == 3 ? sig / 3 : sig;
  } else {
    meter.subdivision = subdivisionOf(c, beats);
    const auto cells = beatCells(c, beats, changes);
    const double two = repetition(cells, 2), three = repetition(cells, 3), four = repetition(cells, 4);
    // A bar is the shortest span after which the beats repeat; four beats
    // when that repeats better than two.
    if (three > std::max(two, four) + 0.02)
      meter.beatsPerBar = 3;
    else
      meter.beatsPerBar = four > two + 0.05 ? 4 : 2;
  }
  meter.phase = barPhase(accents, meter.beatsPerBar);
  return meter;
}

// Seconds a beat between beats [from, to] (least squares over their indices).
double fittedPeriod(const std::vector<double>& beats, std::size_t from, std::size_t to) {
  const double n = static_cast<double>(to - from + 1);
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = from; i <= to; ++i) {
    const double x = static_cast<double>(i - from), y = beats[i];
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double denominator = n * sxx - sx * sx;
  return denominator > 0.0 ? (n * sxy - sx * sy) / denominator : 0.0;
}

std::vector<TempoSegment> tempoSegments(const std::vector<double>& beats, const Meter& meter,
                                        const std::vector<std::size_t>& barBeats) {
  const int bar = meter.beatsPerBar;
  std::vector<double> barPeriods;
  for (std::size_t j = 0; j < barBeats.size(); ++j) {
    const std::size_t from = barBeats[j],
                      to = std::min(beats.size() - 1, from + static_cast<std::size_t>(bar));
    barPeriods.push_back(to > from ? (beats[to] - beats[from]) / static_cast<double>(to - from) : 0.0);
  }
  std::vector<std::size_t> starts{0};  // bars where segments start
  std::vector<double> current{barPeriods.front()};
  const auto differs = [&](std::size_t j) {
    return j < barPeriods.size() && barPeriods[j] > 0.0 &&
           std::abs(barPeriods[j] / median(current) - 1.0) > kTempoChangeShare;
  };
  for (std::size_t j = 1; j < barPeriods.size(); ++j) {
    // One bar off its segment's tempo is a fill or a slip; two in a row are a change.
    if (differs(j) && differs(j + 1)) {
      starts.push_back(j);
      current.clear();
    }
    current.push_back(barPeriods[j]);
  }
  const int timeSig = meter.subdivision == 3 ? 3 * bar : bar;
  const int beatUnit = meter.subdivision == 3 ? 8 : 4;
  std::vector<TempoSegment> segments;
  for (std::size_t s = 0; s < starts.size(); ++s) {
    const std::size_t from = barBeats[starts[s]];
    const std::size_t to = s + 1 < starts.size() ? barBeats[starts[s + 1]] : beats.size() - 1;
    const double period = to > from ? fittedPeriod(beats, from, to) : 0.0;
    segments.push_back({beats[from], period > 0.0 ? 60.0 / period : 0.0, timeSig, beatUnit});
  }
  return segments;
}

// A beat is there when most beats fall on onsets that are heard (the
// tracker finds a tempo in anything, the flicker of a held tone included).
bool heardOnMostBeats(const Curves& c, const std::vector<double>& beats) {
  const auto heard = std::count_if(beats.begin(), beats.end(),
                                   [&](double t) { return c.at(c.audible, t, 0.03) >= kAudibleOnset; });
  return heard >= kMinBeats && 2 * heard >= static_cast<std::ptrdiff_t>(beats.size());
}

}  // namespace

bool isKnownTimeSig(int timeSig) {
  return timeSig == 2 || timeSig == 3 || timeSig == 4 || timeSig == 6 || timeSig == 9 || timeSig == 12;
}

Result<RhythmGrid> analyzeRhythm(const RhythmParts& parts, const RhythmHints& hints) {
  const Error noBeat{"No steady beat was found in the drum part."};
  const std::vector<float> heard = trackerInput(parts);
  const std::vector<double> aubio = aubioBeats(heard, parts.sampleRate);
  if (aubio.size() < 4) return noBeat;
  const Curves curves = makeCurves(parts);
  RhythmGrid grid;
  grid.beats = trackBeats(curves, aubio);
  if (!heardOnMostBeats(curves, grid.beats)) return noBeat;
  const Meter meter = findMeter(curves, grid.beats, hints);
  std::vector<std::size_t> barBeats;
  for (std::size_t i = static_cast<std::size_t>(meter.phase); i < grid.beats.size();
       i += static_cast<std::size_t>(meter.beatsPerBar)) {
    barBeats.push_back(i);
    grid.barLines.push_back(grid.beats[i]);
  }
  if (grid.barLines.empty()) return noBeat;
  grid.tempoMap = tempoSegments(grid.beats, meter, barBeats);
  return grid;
}

}  // namespace tessaly::server::rhythm
