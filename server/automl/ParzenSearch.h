#pragma once
// Bayesian optimisation with a tree-structured Parzen estimator: after a few
// random trials, the trials seen so far are split into the best quarter and
// the rest, each dimension's values in either group are smoothed into a
// density (a Gaussian on each value plus a flat prior over the range), and
// the next point is the candidate, drawn from the good density, where good
// density ÷ other density is highest. Maximises; dimensions are independent
// and bounded.
//
// Not thread-safe; one search per optimisation run. Deterministic for a seed.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tessaly::server::automl {

struct SearchDimension {
  std::string name;
  double low = 0.0, high = 1.0;
};

struct ParzenOptions {
  int randomTrials = 10;  // trials drawn uniformly before the model takes over
  double goodShare = 0.25;
  int candidates = 24;  // drawn from the good density per suggestion
};

class ParzenSearch {
 public:
  ParzenSearch(std::vector<SearchDimension> space, std::uint32_t seed, ParzenOptions options = {});

  // A point to try first (the settings in use), before the random ones;
  // clamped into the ranges.
  void enqueue(std::vector<double> point);
  std::vector<double> suggest();
  // The score of a point suggested earlier; higher is better.
  void observe(std::vector<double> point, double score);

  const std::vector<SearchDimension>& space() const { return space_; }

 private:
  struct Trial {
    std::vector<double> point;
    double score = 0.0;
  };
  std::vector<double> randomPoint();
  std::vector<double> modelPoint();

  std::vector<SearchDimension> space_;
  ParzenOptions options_;
  std::mt19937 random_;
  std::vector<std::vector<double>> queued_;
  std::vector<Trial> trials_;
};

// One dimension's Parzen density over [low, high]: truncated Gaussians on
// `values` (each as wide as the larger gap to its neighbours) and a flat
// prior of weight one. Exposed for tests.
class ParzenDensity {
 public:
  ParzenDensity(std::vector<double> values, double low, double high);
  double logDensity(double x) const;
  double sample(std::mt19937& random) const;

 private:
  std::vector<double> centres_, widths_, masses_;
  double low_, high_;
};

}  // namespace tessaly::server::automl
