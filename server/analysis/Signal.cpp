/*
 * Turns encoded or decoded audio into the float signals the analysis reads, and measures their
 * level. One decoding path keeps the upload's channels; the other goes from bytes in memory
 * straight to mono. Both routes to mono average the channels first and resample afterwards, so
 * only one channel is ever resampled. The envelope is built from the range RMS, and nothing is
 * kept between calls.
 */
#include "server/analysis/Signal.h"

#include <algorithm>
#include <cmath>

#include "audio/decode/SoundFile.h"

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
  // Nothing to resample: the averaged samples are moved out as they are.
  if (audio.sampleRate == rate || frames == 0) {
    out.samples = std::move(mono.samples);
    return out;
  }
  // A failed resample is not reported: the caller gets an empty signal marked with `rate`, whose
  // duration is 0.
  auto resampled = audio::resample(std::move(mono), rate);
  if (resampled) out.samples = std::move(resampled->samples);
  return out;
}

double rmsOf(std::span<const float> samples, std::int64_t begin, std::int64_t end) {
  // `begin` is clamped first because it is the lower bound for `end`, which turns a reversed range
  // into an empty one. With 100 samples, [90, 120) becomes [90, 100) and the mean is taken over
  // 10.
  begin = std::clamp<std::int64_t>(begin, 0, static_cast<std::int64_t>(samples.size()));
  end = std::clamp<std::int64_t>(end, begin, static_cast<std::int64_t>(samples.size()));
  if (end <= begin) return 0.0;
  double sum = 0.0;
  for (std::int64_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

std::vector<double> rmsEnvelope(const MonoSignal& signal, int perSecond) {
  // At least one sample, or the loop below would never advance. At 22050 Hz and 10 per second a
  // slice is 2205 samples, so 5000 samples give three values, the last over the remaining 590.
  const auto slice = std::max<std::int64_t>(1, signal.sampleRate / perSecond);
  const auto total = static_cast<std::int64_t>(signal.samples.size());
  std::vector<double> envelope;
  envelope.reserve(static_cast<std::size_t>(total / slice + 1));
  for (std::int64_t begin = 0; begin < total; begin += slice)
    envelope.push_back(rmsOf(signal.samples, begin, begin + slice));
  return envelope;
}

double amplitudeFromRms(double rms) {
  // Keeps zero away from the logarithm. Above it, an RMS of 0.1 is -20 dB and gives 40 / 60, about
  // 0.67.
  if (rms <= 0.0) return 0.0;
  return std::clamp((20.0 * std::log10(rms) + 60.0) / 60.0, 0.0, 1.0);
}

Result<MonoSignal> decodeMonoBytes(std::string_view bytes, int rate, double maxSeconds,
                                   const std::string& what, int* sourceRate) {
  constexpr std::int64_t kBlockFrames = 16384;
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto file = audio::SoundFile::openMemory(data);
  if (!file) return Error{what + " could not be decoded: " + file.error()};
  audio::SoundFile& in = **file;
  const int channels = std::max(1, in.channels());
  const auto maxFrames = static_cast<std::int64_t>(maxSeconds * std::max(1, in.sampleRate())) + 1;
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
    // Checked after each block, so at most one block beyond the limit is held before the error
    // returns.
    if (static_cast<std::int64_t>(mono.samples.size()) > maxFrames)
      return Error{what + " is longer than " + std::to_string(static_cast<int>(maxSeconds / 60)) +
                   " minutes."};
  }
  if (mono.samples.empty()) return Error{what + " holds no audio."};
  // Set before resampling, so it can be filled in even when the call then fails.
  if (sourceRate) *sourceRate = in.sampleRate();
  auto resampled = audio::resample(std::move(mono), rate);
  if (!resampled) return Error{what + " could not be decoded: " + resampled.error()};
  return MonoSignal{std::move(resampled->samples), rate};
}

}  // namespace tessaly::server::analysis
