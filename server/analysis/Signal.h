#pragma once
// Audio as the analysis sees it: decoded files, mono mix-downs at the
// analysis rate, RMS helpers. Pure functions, any thread.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/decode/AudioDecoder.h"
#include "core/util/Result.h"

namespace tessaly::server::analysis {

// Stems are kept and encoded at this rate (Hz), with the upload's channels.
inline constexpr int kStemRate = 44100;
// Pitch tracking and note segmentation run at this rate (Hz).
inline constexpr int kAnalysisRate = 22050;

struct MonoSignal {
  std::vector<float> samples;
  int sampleRate = kAnalysisRate;
  double duration() const { return sampleRate ? static_cast<double>(samples.size()) / sampleRate : 0.0; }
};

// Decodes any file libsndfile reads to kStemRate, one or two channels.
// An unreadable or empty file is an error with a readable text that names
// the file as `what` and never by its path (the text goes to clients).
Result<audio::DecodedAudio> decodeUpload(const std::string& path,
                                         const std::string& what = "The uploaded file");

// The channels averaged and resampled to `rate` Hz.
MonoSignal mixDownTo(const audio::DecodedAudio& audio, int rate);

// Encoded audio sent in a request (any format libsndfile reads, whatever its
// name says), its channels averaged and resampled to `rate` Hz. An error
// naming the part as `what` when it cannot be read, holds no audio or runs
// beyond `maxSeconds`. Reading stops at the limit, so a small file that
// unpacks to hours of audio costs no more than the limit. `sourceRate`, when
// given, receives the file's own rate (Hz).
Result<MonoSignal> decodeMonoBytes(std::string_view bytes, int rate, double maxSeconds,
                                   const std::string& what, int* sourceRate = nullptr);

// RMS of samples [begin, end) (clamped to the signal); 0 for an empty range.
double rmsOf(std::span<const float> samples, std::int64_t begin, std::int64_t end);

// `perSecond` RMS values per second of audio, each over its own slice.
std::vector<double> rmsEnvelope(const MonoSignal& signal, int perSecond = 10);

// 0..1 from an RMS level: -60 dBFS and below is 0, 0 dBFS is 1, linear in dB.
double amplitudeFromRms(double rms);

// The median of `values` (of an even count, the upper of the middle two);
// reorders them. `values` must not be empty.
template <typename T>
T medianOf(std::span<T> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

inline double hzToMidi(double hz) {
  return 69.0 + 12.0 * std::log2(hz / 440.0);
}
inline double midiToHz(double midi) {
  return 440.0 * std::exp2((midi - 69.0) / 12.0);
}

}  // namespace tessaly::server::analysis
