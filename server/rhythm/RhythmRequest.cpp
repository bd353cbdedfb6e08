/*
 * Turns the encoded parts of one form into a JSON answer. The form itself is checked first, and
 * its faults return as an Error; then each part is decoded to mono at one shared rate, the grid is
 * computed, and its times are rounded for output. Faults in the audio return as a successful
 * Result whose JSON carries the error status, so callers must keep the two kinds apart.
 */
#include "server/rhythm/RhythmRequest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "core/json/UntrustedJson.h"
#include "server/analysis/Signal.h"
#include "server/rhythm/RhythmGrid.h"

namespace tessaly::server::rhythm {
namespace {

constexpr int kRate = 22050;  // the analysis runs at this rate (Hz)

Result<std::vector<float>> decodeMono(std::string_view bytes, const std::string& what) {
  auto signal = analysis::decodeMonoBytes(bytes, kRate, kMaxRhythmSeconds, what);
  if (!signal) return Error{signal.error()};
  return std::move(signal->samples);
}

// Times go out in whole milliseconds; a segment's time and its bar line
// round alike, so the two stay equal.
double milliseconds(double seconds) {
  // For example, 12.34567 s becomes 12345.67, rounds to 12346 and goes out as 12.346.
  return std::round(seconds * 1000.0) / 1000.0;
}

// Entries that are not objects, or whose meter is not a known integer, are skipped rather than
// refused. If several entries name a valid meter, the last one wins: 3 followed by 4 gives 4.
RhythmHints hintsFrom(const nlohmann::ordered_json& overrides) {
  RhythmHints hints;
  if (!overrides.is_array()) return hints;
  for (const auto& entry : overrides) {
    if (!entry.is_object()) continue;
    const auto sig = entry.find("time_sig");
    if (sig != entry.end() && sig->is_number_integer() && isKnownTimeSig(sig->get<int>()))
      hints.timeSig = sig->get<int>();
  }
  return hints;
}

nlohmann::ordered_json failure(const std::string& message) {
  return {{"status", "error"}, {"message", message}};
}

}  // namespace

Result<nlohmann::ordered_json> answerRhythmForm(const RhythmForm& form) {
  if (form.drums.empty()) return Error{"No drum audio was sent (field \"drums_file\")."};
  nlohmann::ordered_json overrides = nlohmann::ordered_json::array();
  // Parsing the overrides before decoding means malformed JSON is refused without the cost of
  // decoding audio.
  if (!form.overridesJson.empty()) {
    auto parsed =
        parseUntrustedJsonResult<nlohmann::ordered_json>(form.overridesJson, "\"user_overrides_json\"");
    if (!parsed) return Error{parsed.error()};
    overrides = std::move(parsed).value();
  }
  const auto drums = decodeMono(form.drums, "The drum part");
  if (!drums) return failure(drums.error());
  std::vector<float> bass, helper;
  if (!form.bass.empty()) {
    auto decoded = decodeMono(form.bass, "The bass part");
    if (!decoded) return failure(decoded.error());
    bass = std::move(decoded).value();
  }
  if (!form.helper.empty()) {
    auto decoded = decodeMono(form.helper, "The helper part");
    if (!decoded) return failure(decoded.error());
    helper = std::move(decoded).value();
  }
  // RhythmParts holds spans, not copies, so the three sample vectors must stay alive and unresized
  // during this call. An absent bass or helper is passed as an empty span.
  const auto grid = analyzeRhythm({*drums, bass, helper, kRate}, hintsFrom(overrides));
  if (!grid) return failure(grid.error());

  nlohmann::ordered_json answer;
  answer["status"] = "success";
  auto& bars = answer["bar_lines"] = nlohmann::ordered_json::array();
  for (double t : grid->barLines) bars.push_back(milliseconds(t));
  auto& tempo = answer["tempo_map"] = nlohmann::ordered_json::array();
  for (const TempoSegment& segment : grid->tempoMap)
    tempo.push_back({{"time", milliseconds(segment.time)},
                     {"bpm", std::round(segment.bpm * 100.0) / 100.0},
                     {"time_sig", segment.timeSig},
                     {"beat_unit", segment.beatUnit}});
  return answer;
}

}  // namespace tessaly::server::rhythm
