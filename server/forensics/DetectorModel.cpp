#include "server/forensics/DetectorModel.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/json/UntrustedJson.h"

namespace tessaly::server::forensics {

double aiProbabilityScore(const DetectorWeights& w, const DetectorFeatures& f) {
  const double z = w.bias + w.pitchSlew * f.pitchSlew + w.gridLock * f.gridLock +
                   w.formantDecoupling * f.formantDecoupling;
  return 100.0 / (1.0 + std::exp(-z));
}

std::string verdictFor(double score) {
  if (score >= 75.0) return "Strong signs of machine processing (hard pitch correction or shifting)";
  if (score >= 50.0) return "Likely machine-processed in places";
  if (score >= 25.0) return "Mostly natural, with a few machine-like passages";
  return "Natural pitch movement: no sign of machine processing";
}

Result<DetectorWeights> loadDetectorWeights(const std::filesystem::path& file) {
  DetectorWeights weights;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return weights;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return Error{"The detector weights could not be read."};
  auto parsed = parseUntrustedJsonResult<nlohmann::json>(text.str(), "The detector weights");
  if (!parsed) return Error{parsed.error()};
  if (!parsed->is_object()) return Error{"The detector weights must be a JSON object."};
  const struct {
    const char* key;
    double DetectorWeights::*field;
  } keys[] = {{"bias", &DetectorWeights::bias},
              {"pitch_slew", &DetectorWeights::pitchSlew},
              {"grid_lock", &DetectorWeights::gridLock},
              {"formant_decoupling", &DetectorWeights::formantDecoupling}};
  for (const auto& k : keys) {
    const auto it = parsed->find(k.key);
    if (it == parsed->end()) continue;
    if (!it->is_number() || !std::isfinite(it->get<double>()))
      return Error{std::string("The detector weight \"") + k.key + "\" must be a number."};
    weights.*k.field = it->get<double>();
  }
  return weights;
}

}  // namespace tessaly::server::forensics
