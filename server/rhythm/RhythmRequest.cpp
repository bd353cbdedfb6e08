#include "server/rhythm/RhythmRequest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "audio/decode/AudioDecoder.h"
#include "audio/decode/SoundFile.h"
#include "core/json/UntrustedJson.h"
#include "server/rhythm/RhythmGrid.h"

namespace tessaly::server::rhythm {
namespace {

constexpr int kRate = 22050;  // the analysis runs at this rate (Hz)
constexpr std::int64_t kBlockFrames = 16384;

// The part's channels averaged and resampled to kRate; an error naming the
// part as `what` when it cannot be read or runs beyond kMaxRhythmSeconds.
// Reading stops at the limit, so a small file that unpacks to hours of
// audio costs no more than the limit.
Result<std::vector<float>> decodeMono(std::string_view bytes, const std::string& what) {
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto file = audio::SoundFile::openMemory(data);
  if (!file) return Error{what + " could not be decoded: " + file.error()};
  audio::SoundFile& in = **file;
  const int channels = std::max(1, in.channels());
  const auto maxFrames = static_cast<std::int64_t>(kMaxRhythmSeconds * std::max(1, in.sampleRate())) + 1;
  audio::DecodedAudio mono;
  mono.channels = 1;
  mono.sampleRate = in.sampleRate();
  std::vector<float> block(static_cast<std::size_t>(kBlockFrames * channels));
  for (;;) {
    auto got = in.read(block.data(), kBlockFrames);
    if (!got) return Error{what + " could not be decoded: " + got.error()};
    if (*got == 0) break;
    for (std::int64_t f = 0; f < *got; ++f) {
      float sum = 0.0f;
      for (int ch = 0; ch < channels; ++ch) sum += block[static_cast<std::size_t>(f * channels + ch)];
      mono.samples.push_back(sum / static_cast<float>(channels));
    }
    if (static_cast<std::int64_t>(mono.samples.size()) > maxFrames)
      return Error{what + " is longer than " + std::to_string(static_cast<int>(kMaxRhythmSeconds / 60)) +
                   " minutes."};
  }
  if (mono.samples.empty()) return Error{what + " holds no audio."};
  auto resampled = audio::resample(std::move(mono), kRate);
  if (!resampled) return Error{what + " could not be decoded: " + resampled.error()};
  return std::move(resampled->samples);
}

// Times go out in whole milliseconds; a segment's time and its bar line
// round alike, so the two stay equal.
double milliseconds(double seconds) {
  return std::round(seconds * 1000.0) / 1000.0;
}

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
