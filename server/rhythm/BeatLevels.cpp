#include "server/rhythm/BeatLevels.h"

#include <algorithm>
#include <cmath>

namespace tessaly::server::rhythm {
namespace {

// The beat rates a song can be given (beats a minute).
constexpr double kMinBpm = 55.0, kMaxBpm = 200.0;
// A beat level whose beats meet less than this share of the onsets the best
// level meets has lost the music.
constexpr double kLevelTolerance = 0.5;
// Strong onsets between this share of the beats or more mean the beat is
// faster.
constexpr double kBetweenShare = 0.4;
// An onset this strong beside the strong onsets on the beats is as strong.
constexpr double kComparableOnset = 0.6;
// How firmly the beat chain keeps to the local period.
constexpr double kTightness = 100.0;

// The median interval of aubio's beats: the tempo it follows most.
double trackerPeriod(const std::vector<double>& beats) {
  std::vector<double> intervals;
  for (std::size_t i = 1; i < beats.size(); ++i) {
    const double interval = beats[i] - beats[i - 1];
    if (interval >= 60.0 / 250.0 && interval <= 60.0 / 35.0) intervals.push_back(interval);
  }
  return median(intervals);
}

// The beat period around any time near a given period: where the onsets of
// the surrounding seconds repeat best (their autocorrelation), within a
// fifth of it either way, so that the period follows changes of tempo.
class LocalPeriods {
 public:
  LocalPeriods(const Curves& c, double approx) : approx_(approx) {
    const auto frames = static_cast<long>(c.strength.size());
    const auto minLag = std::max(1L, std::lround(0.8 * approx * c.rate));
    const auto maxLag = std::lround(1.25 * approx * c.rate);
    const auto half = std::lround(kWindowSeconds / 2 * c.rate);
    std::vector<double> centred(c.strength.begin(), c.strength.end());
    for (double& v : centred) v -= c.meanStrength;
    for (double t = 0.0; t <= c.duration(); t += kStep) {
      const long centre = std::lround(t * c.rate);
      const long from = std::max(0L, centre - half), to = std::min(frames, centre + half);
      std::vector<double> r(static_cast<std::size_t>(maxLag + 2), 0.0);
      for (long lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double sum = 0.0;
        for (long i = from; i + lag < to; ++i)
          sum += centred[static_cast<std::size_t>(i)] * centred[static_cast<std::size_t>(i + lag)];
        r[static_cast<std::size_t>(lag)] = sum;
      }
      long best = minLag;
      for (long lag = minLag; lag <= maxLag; ++lag)
        if (r[static_cast<std::size_t>(lag)] > r[static_cast<std::size_t>(best)]) best = lag;
      // A parabola through the peak and its neighbours places it between frames.
      const double left = r[static_cast<std::size_t>(best - 1)], peak = r[static_cast<std::size_t>(best)],
                   right = r[static_cast<std::size_t>(best + 1)];
      const double curvature = left - 2 * peak + right;
      const double shift = curvature < 0.0 ? std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5) : 0.0;
      periods_.push_back(peak > 0.0 ? (static_cast<double>(best) + shift) / c.rate : approx);
    }
  }
  double at(double time) const {
    if (periods_.empty()) return approx_;
    const double position = std::clamp(time / kStep, 0.0, static_cast<double>(periods_.size() - 1));
    const auto i = static_cast<std::size_t>(position);
    if (i + 1 >= periods_.size()) return periods_.back();
    const double w = position - static_cast<double>(i);
    return (1 - w) * periods_[i] + w * periods_[i + 1];
  }

 private:
  static constexpr double kWindowSeconds = 6.0, kStep = 0.5;
  double approx_;
  std::vector<double> periods_;
};

struct Beat {
  double time;
  bool supported;  // an onset was found there
};

// The chain of beats that meets the strongest onsets while keeping each
// step near the local period (dynamic programming over the onset curve:
// each frame's best score as a beat is its onset plus the best predecessor
// a period back, less a penalty growing with the log of the step's
// deviation from the period).
std::vector<Beat> chainBeats(const Curves& c, const LocalPeriods& periods) {
  const std::size_t n = c.strength.size();
  if (n == 0) return {};
  double square = 0.0;
  for (float v : c.strength) square += (v - c.meanStrength) * (v - c.meanStrength);
  const double spread = std::sqrt(square / static_cast<double>(n));
  if (spread <= 0.0) return {};
  std::vector<double> onset(n), score(n);
  std::vector<long> previous(n, -1);
  for (std::size_t i = 0; i < n; ++i) onset[i] = (c.strength[i] - c.meanStrength) / spread;
  for (std::size_t i = 0; i < n; ++i) {
    const double period = periods.at(static_cast<double>(i) / c.rate) * c.rate;
    const auto from = static_cast<long>(i) - std::lround(1.4 * period);
    const auto to = static_cast<long>(i) - std::lround(0.7 * period);
    double best = 0.0;  // a chain may also start here
    for (long j = std::max(0L, from); j <= to; ++j) {
      const double deviation = std::log((static_cast<double>(i) - static_cast<double>(j)) / period);
      const double candidate = score[static_cast<std::size_t>(j)] - kTightness * deviation * deviation;
      if (candidate > best) {
        best = candidate;
        previous[i] = j;
      }
    }
    score[i] = onset[i] + best;
  }
  // The chain ends on the best-scoring frame of the last period.
  const auto lastPeriod = static_cast<std::size_t>(periods.at(c.duration()) * c.rate);
  std::size_t end = n - 1;
  for (std::size_t i = n > lastPeriod ? n - lastPeriod : 0; i < n; ++i)
    if (score[i] > score[end]) end = i;
  std::vector<Beat> beats;
  const double floor = 1.5 * c.meanStrength;
  for (long i = static_cast<long>(end); i >= 0; i = previous[static_cast<std::size_t>(i)])
    beats.push_back({static_cast<double>(i) / c.rate, c.strength[static_cast<std::size_t>(i)] > floor});
  std::reverse(beats.begin(), beats.end());
  // The grid starts at the first onset and ends at the last.
  while (!beats.empty() && !beats.back().supported) beats.pop_back();
  const auto first = std::find_if(beats.begin(), beats.end(), [](const Beat& b) { return b.supported; });
  beats.erase(beats.begin(), first);
  return beats;
}

// Onset weight without hats a second of the beats: how much of the music
// a beat level lands on.
double levelScore(const Curves& c, const std::vector<Beat>& beats) {
  if (beats.size() < 2) return 0.0;
  double sum = 0.0;
  for (const Beat& b : beats) sum += c.at(c.body, b.time, 0.03);
  return sum / std::max(1.0, c.duration());
}

// How strong the onsets halfway or a third of the way between the beats are
// beside those on the beats: near 1 when the beats are too slow (a backbeat
// falls between them), low when only subdivisions do.
double betweenShare(const Curves& c, const std::vector<Beat>& beats) {
  double share = 0.0;
  for (std::size_t band = 0; band < c.cellBands.size(); ++band) {
    if (band == kDrumHighBand) continue;  // the drums' high band: hats fill every subdivision
    const std::vector<float>& curve = c.cellBands[band];
    std::vector<double> on, between;
    for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
      const double t = beats[i].time, d = beats[i + 1].time - t, reach = 0.05 * d;
      on.push_back(c.at(curve, t, 0.03));
      const double half = c.at(curve, t + d / 2, reach);
      const double third = std::max(c.at(curve, t + d / 3, reach), c.at(curve, t + 2 * d / 3, reach));
      between.push_back(std::max(half, third));
    }
    if (on.empty()) continue;
    // The beats' strong onsets (their upper quartile) are the measure.
    std::vector<double> sorted = on;
    std::sort(sorted.begin(), sorted.end());
    const double strongOn = sorted[sorted.size() * 3 / 4];
    if (strongOn <= 0.0) continue;
    const auto strong = std::count_if(between.begin(), between.end(),
                                      [&](double v) { return v >= kComparableOnset * strongOn; });
    share = std::max(share, static_cast<double>(strong) / static_cast<double>(between.size()));
  }
  return share;
}

}  // namespace

std::vector<double> trackBeats(const Curves& c, const std::vector<double>& aubio) {
  const double base = trackerPeriod(aubio);
  if (base <= 0.0) return {};
  struct Level {
    double period;
    std::vector<Beat> beats;
    double score;
  };
  std::vector<Level> levels;
  double best = 0.0;
  // Slowest first.
  for (double factor : {3.0, 2.0, 1.5, 1.0, 2.0 / 3, 0.5, 1.0 / 3}) {
    const double period = base * factor;
    if (60.0 / period < kMinBpm || 60.0 / period > kMaxBpm) continue;
    const LocalPeriods periods(c, period);
    std::vector<Beat> beats = chainBeats(c, periods);
    const double score = levelScore(c, beats);
    Level level{period, std::move(beats), score};
    best = std::max(best, level.score);
    levels.push_back(std::move(level));
  }
  // The beat is the slowest level that holds the music's onsets: nothing as
  // strong as its beats falls between them.
  if (levels.empty()) return {};
  auto beat = std::find_if(levels.begin(), levels.end(), [&](const Level& level) {
    return level.score >= kLevelTolerance * best && betweenShare(c, level.beats) < kBetweenShare;
  });
  // None clean: the level that meets the most onsets.
  if (beat == levels.end())
    beat = std::max_element(levels.begin(), levels.end(),
                            [](const Level& a, const Level& b) { return a.score < b.score; });
  std::vector<double> times;
  for (const Beat& b : beat->beats) times.push_back(b.time);
  return times;
}

}  // namespace tessaly::server::rhythm
