/*
 * Proposes points in a bounded box and learns from the scores reported back. Callers alternate
 * suggest() and observe(): queued points go out first, then uniform ones, then points chosen by
 * comparing two densities per dimension. Those densities are rebuilt from the full trial history
 * for each model-based suggestion. One random engine feeds every draw, so the order of draws is
 * part of what makes a run repeatable.
 */
#include "server/automl/ParzenSearch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaly::server::automl {
namespace {

double normalCdf(double z) {
  return 0.5 * std::erfc(-z / std::numbers::sqrt2);
}

}  // namespace

ParzenDensity::ParzenDensity(std::vector<double> values, double low, double high)
    : centres_(std::move(values)), low_(low), high_(high) {
  std::sort(centres_.begin(), centres_.end());
  const double range = high_ - low_;
  const std::size_t n = centres_.size();
  // Wide enough never to collapse onto one value, never wider than the range.
  const double narrowest = range / std::min(100.0, static_cast<double>(n) + 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double left = centres_[i] - (i > 0 ? centres_[i - 1] : low_);
    const double right = (i + 1 < n ? centres_[i + 1] : high_) - centres_[i];
    // With values 0.2 and 0.3 over [0, 1] the floor is 1/3: the first has gaps 0.2 and 0.1 and is
    // widened to 1/3, the second has gaps 0.1 and 0.7 and keeps 0.7.
    const double width = std::clamp(std::max(left, right), narrowest, range);
    widths_.push_back(width);
    // The share of the Gaussian that lies inside the range; logDensity() divides by it so that
    // each truncated curve still integrates to one.
    masses_.push_back(normalCdf((high_ - centres_[i]) / width) - normalCdf((low_ - centres_[i]) / width));
  }
}

double ParzenDensity::logDensity(double x) const {
  const double total = static_cast<double>(centres_.size()) + 1.0;
  // This term keeps the density above zero, so the logarithm stays finite even with no values at
  // all.
  double density = 1.0 / (high_ - low_);  // the prior
  for (std::size_t i = 0; i < centres_.size(); ++i) {
    const double z = (x - centres_[i]) / widths_[i];
    density += std::exp(-0.5 * z * z) / (widths_[i] * std::sqrt(2.0 * std::numbers::pi) * masses_[i]);
  }
  return std::log(density / total);
}

double ParzenDensity::sample(std::mt19937& random) const {
  // The upper bound is inclusive: index n, one past the last centre, stands for the flat prior,
  // which is thus drawn with chance 1 / (n + 1).
  std::uniform_int_distribution<std::size_t> pick(0, centres_.size());
  const std::size_t component = pick(random);
  if (component == centres_.size()) return std::uniform_real_distribution<double>(low_, high_)(random);
  std::normal_distribution<double> around(centres_[component], widths_[component]);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const double x = around(random);
    if (x >= low_ && x <= high_) return x;
  }
  return std::clamp(centres_[component], low_, high_);
}

ParzenSearch::ParzenSearch(std::vector<SearchDimension> space, std::uint32_t seed, ParzenOptions options)
    : space_(std::move(space)), options_(options), random_(seed) {}

void ParzenSearch::enqueue(std::vector<double> point) {
  point.resize(space_.size(), 0.0);
  for (std::size_t d = 0; d < space_.size(); ++d)
    point[d] = std::clamp(point[d], space_[d].low, space_[d].high);
  queued_.push_back(std::move(point));
}

std::vector<double> ParzenSearch::suggest() {
  if (!queued_.empty()) {
    std::vector<double> point = std::move(queued_.front());
    queued_.erase(queued_.begin());
    return point;
  }
  // Observed trials count here, queued ones included: with randomTrials at 10 and one queued point
  // observed, nine uniform points follow.
  if (static_cast<int>(trials_.size()) < options_.randomTrials) return randomPoint();
  return modelPoint();
}

void ParzenSearch::observe(std::vector<double> point, double score) {
  trials_.push_back({std::move(point), score});
}

std::vector<double> ParzenSearch::randomPoint() {
  std::vector<double> point;
  for (const SearchDimension& d : space_)
    point.push_back(std::uniform_real_distribution<double>(d.low, d.high)(random_));
  return point;
}

std::vector<double> ParzenSearch::modelPoint() {
  std::vector<const Trial*> ranked;
  for (const Trial& t : trials_) ranked.push_back(&t);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Trial* a, const Trial* b) { return a->score > b->score; });
  // Rounded up and at least one: a share of 0.25 splits ten trials into three good and seven
  // others. A single trial leaves the other group empty, and its density is then the prior alone.
  const auto good =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(options_.goodShare * ranked.size())));

  std::vector<ParzenDensity> goodDensity, otherDensity;
  for (std::size_t d = 0; d < space_.size(); ++d) {
    std::vector<double> goodValues, otherValues;
    for (std::size_t i = 0; i < ranked.size(); ++i)
      (i < good ? goodValues : otherValues).push_back(ranked[i]->point[d]);
    goodDensity.emplace_back(std::move(goodValues), space_[d].low, space_[d].high);
    otherDensity.emplace_back(std::move(otherValues), space_[d].low, space_[d].high);
  }
  std::vector<double> best;
  double bestRatio = -INFINITY;
  for (int c = 0; c < options_.candidates; ++c) {
    std::vector<double> candidate;
    double ratio = 0.0;
    for (std::size_t d = 0; d < space_.size(); ++d) {
      const double x = goodDensity[d].sample(random_);
      candidate.push_back(x);
      ratio += goodDensity[d].logDensity(x) - otherDensity[d].logDensity(x);
    }
    if (ratio > bestRatio) bestRatio = ratio, best = std::move(candidate);
  }
  return best;
}

}  // namespace tessaly::server::automl
