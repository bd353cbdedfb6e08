#include "server/analysis/Signal.h"

#include <algorithm>
#include <cmath>

namespace tessaly::server::analysis {

Result<audio::DecodedAudio> decodeUpload(const std::string& path, const std::string& what) {
  auto decoded = audio::decodeFile(path, kStemRate, audio::PathInErrors::Hidden);
  if (!decoded) return Error{what + " could not be decoded: " + decoded.error()};
  if (decoded->frames() == 0) return Error{what + " holds no audio."};
  return decoded;
}

MonoSignal mixDownTo(const audio::DecodedAudio& audio, int rate) {
  audio::DecodedAudio mono;
  mono.channels = 1;
  mono.sampleRate = audio.sampleRate;
  const auto frames = static_cast<std::size_t>(audio.frames());
  mono.samples.resize(frames);
  const int channels = std::max(1, audio.channels);
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += audio.samples[i * channels + static_cast<std::size_t>(c)];
    mono.samples[i] = sum / static_cast<float>(channels);
  }
  MonoSignal out;
  out.sampleRate = rate;
  if (audio.sampleRate == rate || frames == 0) {
    out.samples = std::move(mono.samples);
    return out;
  }
  auto resampled = audio::resample(std::move(mono), rate);
  if (resampled) out.samples = std::move(resampled->samples);
  return out;
}

double rmsOf(std::span<const float> samples, std::int64_t begin, std::int64_t end) {
  begin = std::clamp<std::int64_t>(begin, 0, static_cast<std::int64_t>(samples.size()));
  end = std::clamp<std::int64_t>(end, begin, static_cast<std::int64_t>(samples.size()));
  if (end <= begin) return 0.0;
  double sum = 0.0;
  for (std::int64_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

std::vector<double> rmsEnvelope(const MonoSignal& signal, int perSecond) {
  const auto slice = std::max<std::int64_t>(1, signal.sampleRate / perSecond);
  const auto total = static_cast<std::int64_t>(signal.samples.size());
  std::vector<double> envelope;
  envelope.reserve(static_cast<std::size_t>(total / slice + 1));
  for (std::int64_t begin = 0; begin < total; begin += slice)
    envelope.push_back(rmsOf(signal.samples, begin, begin + slice));
  return envelope;
}

double amplitudeFromRms(double rms) {
  if (rms <= 0.0) return 0.0;
  return std::clamp((20.0 * std::log10(rms) + 60.0) / 60.0, 0.0, 1.0);
}

}  // namespace tessaly::server::analysis
