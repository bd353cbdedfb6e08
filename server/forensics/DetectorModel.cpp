/*
 * Scores features with a logistic model, words the score, and converts the weights from and to
 * JSON. Reading and writing both walk kWeightKeys through valueOf, so one table row makes a key
 * work in both directions.
 */
#include "server/forensics/DetectorModel.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/json/UntrustedJson.h"

namespace tessaly::server::forensics {
namespace {

// The keys of the weights file, in the order they are written.
struct WeightKey {
  const char* key;
  // Each row sets one of the two member pointers and leaves the other null; valueOf relies on that
  // to choose the struct.
  double DetectorWeights::*weight;
  double EvidenceThresholds::*threshold;
};
const WeightKey kWeightKeys[] = {{"bias", &DetectorWeights::bias, nullptr},
                                 {"pitch_slew", &DetectorWeights::pitchSlew, nullptr},
                                 {"grid_lock", &DetectorWeights::gridLock, nullptr},
                                 {"formant_decoupling", &DetectorWeights::formantDecoupling, nullptr},
                                 {"fast_transit_seconds", nullptr, &EvidenceThresholds::fastTransitSeconds},
                                 {"locked_offset_cents", nullptr, &EvidenceThresholds::lockedOffsetCents},
                                 {"locked_wobble_cents", nullptr, &EvidenceThresholds::lockedWobbleCents}};

// A template so that one body serves both uses: the loader gets a writable reference, the writer a
// const one.
template <typename Weights>
auto& valueOf(Weights& weights, const WeightKey& k) {
  return k.weight ? weights.*k.weight : weights.thresholds.*k.threshold;
}

}  // namespace

// With the default weights, a pitch slew of 0.5 and a grid lock of 0.5 give −4 + 3 + 3 = 2, a
// score of about 88.
double detectorLogit(const DetectorWeights& w, const DetectorFeatures& f) {
  return w.bias + w.pitchSlew * f.pitchSlew + w.gridLock * f.gridLock +
         w.formantDecoupling * f.formantDecoupling;
}

double aiProbabilityScore(const DetectorWeights& w, const DetectorFeatures& f) {
  return 100.0 / (1.0 + std::exp(-detectorLogit(w, f)));
}

std::string verdictFor(double score) {
  // Tested from the top with inclusive lower bounds, so exactly 75 gets the strongest wording.
  if (score >= 75.0) return "Strong signs of machine processing (hard pitch correction or shifting)";
  if (score >= 50.0) return "Likely machine-processed in places";
  if (score >= 25.0) return "Mostly natural, with a few machine-like passages";
  return "Natural pitch movement: no sign of machine processing";
}

Result<DetectorWeights> loadDetectorWeights(const std::filesystem::path& file) {
  DetectorWeights weights;
  std::error_code error;
  // The error_code overload does not throw; a failed lookup also counts as absent and yields the
  // defaults.
  if (!std::filesystem::exists(file, error)) return weights;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that exists but cannot be opened leaves the stream failed without end of file, and ends
  // here.
  if (!in && !in.eof()) return Error{"The detector weights could not be read."};
  auto parsed = parseUntrustedJsonResult<nlohmann::json>(text.str(), "The detector weights");
  if (!parsed) return Error{parsed.error()};
  if (!parsed->is_object()) return Error{"The detector weights must be a JSON object."};
  for (const auto& k : kWeightKeys) {
    const auto it = parsed->find(k.key);
    // Only table keys are looked up, so unknown keys in the file are ignored.
    if (it == parsed->end()) continue;
    if (!it->is_number() || !std::isfinite(it->get<double>()))
      return Error{std::string("The detector weight \"") + k.key + "\" must be a number."};
    valueOf(weights, k) = it->get<double>();
  }
  return weights;
}

nlohmann::ordered_json detectorWeightsJson(const DetectorWeights& weights) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& k : kWeightKeys) json[k.key] = valueOf(weights, k);
  return json;
}

}  // namespace tessaly::server::forensics
