/*
 * Measures how the pitch of a stretch of audio wanders and rereads that audio at a varying speed
 * to reshape the wandering. contourCorrection comes first: it slices the note, mixes it down,
 * tracks its pitch and turns the contour into cents to add per analysis frame. varispeed then
 * takes that PitchCorrection and asks centsAt for the speed at each point it reads. Both must be
 * given the same `begin`, because the correction's times count from the start of the slice.
 */
#include "server/render/ContourRetarget.h"

#include <algorithm>
#include <cmath>

#include "server/analysis/PitchTracker.h"
#include "server/analysis/Signal.h"

namespace tessaly::server::render {
namespace {

namespace an = analysis;

// Long enough to average a sung vibrato (about 5 to 7 Hz) away.
constexpr double kDriftWindowSeconds = 0.18;

// The voiced pitch in cents around its mean; unvoiced frames are filled from
// their voiced neighbours so the moving average has no holes.
std::vector<double> centredCents(const an::PitchTrack& track, std::vector<bool>& voiced) {
  std::vector<double> cents(track.frames.size(), 0.0);
  // `voiced` keeps the tracker's own decision, so the caller can still tell measured frames from
  // the filled ones.
  voiced.assign(track.frames.size(), false);
  double sum = 0.0;
  int count = 0;
  for (std::size_t i = 0; i < track.frames.size(); ++i)
    if (track.frames[i].voiced) {
      voiced[i] = true;
      sum += track.frames[i].midi;
      ++count;
    }
  if (count == 0) return {};
  // Voiced frames alone make the mean. With pitches 60.0 and 60.4 it is 60.2, and the two frames
  // become -20 and +20 cents.
  const double mean = sum / count;
  double last = 0.0;
  bool seen = false;
  for (std::size_t i = 0; i < cents.size(); ++i) {
    if (voiced[i]) {
      last = (track.frames[i].midi - mean) * 100.0;
      if (!seen)
        for (std::size_t j = 0; j < i; ++j) cents[j] = last;  // lead-in takes the first voiced value
      seen = true;
    }
    cents[i] = last;
  }
  return cents;
}

std::vector<double> movingAverage(const std::vector<double>& values, int halfWidth) {
  // Near the ends the window shrinks and the sum is divided by the values really added: with
  // halfWidth 2, the first result averages three values.
  std::vector<double> averaged(values.size(), 0.0);
  const int size = static_cast<int>(values.size());
  for (int i = 0; i < size; ++i) {
    const int from = std::max(0, i - halfWidth), to = std::min(size - 1, i + halfWidth);
    double sum = 0.0;
    for (int j = from; j <= to; ++j) sum += values[static_cast<std::size_t>(j)];
    averaged[static_cast<std::size_t>(i)] = sum / (to - from + 1);
  }
  return averaged;
}

// The range must lie inside the audio, as the iterators are not checked here; renderNoteEdits
// clamps its spans before they get this far.
audio::DecodedAudio slice(const audio::DecodedAudio& audio, std::int64_t begin, std::int64_t frames) {
  audio::DecodedAudio part;
  part.channels = audio.channels;
  part.sampleRate = audio.sampleRate;
  const auto from = audio.samples.begin() + static_cast<std::ptrdiff_t>(begin * audio.channels);
  part.samples.assign(from, from + static_cast<std::ptrdiff_t>(frames * audio.channels));
  return part;
}

}  // namespace

double PitchCorrection::centsAt(double seconds) const {
  if (cents.empty() || hopSeconds <= 0.0 || seconds < 0.0) return 0.0;
  const double position = seconds / hopSeconds;
  const auto index = static_cast<std::size_t>(position);
  // The last frame's value holds for one more hop, then the result is 0. With hopSeconds 0.5 and
  // cents {10, 20}, 0.25 s gives 15, 0.75 s gives 20 and 1.0 s gives 0.
  if (index + 1 >= cents.size()) return index < cents.size() ? cents[index] : 0.0;
  const double share = position - static_cast<double>(index);
  return cents[index] * (1.0 - share) + cents[index + 1] * share;
}

PitchCorrection contourCorrection(const audio::DecodedAudio& audio, std::int64_t begin, std::int64_t frames,
                                  double vibratoScale, double driftScale) {
  const an::MonoSignal mono = an::mixDownTo(slice(audio, begin, frames), an::kAnalysisRate);
  an::PitchTrackerOptions options;
  options.sampleRate = mono.sampleRate;
  const an::PitchTrack track = an::trackPitch(mono.samples, options);
  std::vector<bool> voiced;
  const std::vector<double> contour = centredCents(track, voiced);
  if (contour.empty()) return {};
  // A hop of 0.02 s gives 4.5, cut to 4, so each average spans 9 frames. The floor of 1 keeps
  // neighbours in the window when hops are long; with a window of one frame, drift would equal the
  // contour and vibrato would vanish.
  const int halfWidth = std::max(1, static_cast<int>(kDriftWindowSeconds / track.hopSeconds / 2.0));
  const std::vector<double> drift = movingAverage(contour, halfWidth);
  PitchCorrection correction;
  correction.hopSeconds = track.hopSeconds;
  correction.cents.resize(contour.size(), 0.0);
  for (std::size_t i = 0; i < contour.size(); ++i) {
    // Unvoiced frames keep 0 and so play at normal speed; their filled contour values serve the
    // average alone.
    if (!voiced[i]) continue;
    const double vibrato = contour[i] - drift[i];
    // This is target minus measured pitch, hence the -1 on each scale. For a contour of 30 with
    // drift 10, driftScale 0.5 and vibratoScale 2 give -5 + 20 = 15, which lands on 45 = 5 + 40.
    correction.cents[i] = (driftScale - 1.0) * drift[i] + (vibratoScale - 1.0) * vibrato;
  }
  return correction;
}

std::vector<float> varispeed(const audio::DecodedAudio& audio, std::int64_t begin, std::int64_t frames,
                             const PitchCorrection& correction) {
  const int channels = audio.channels;
  const std::int64_t total = audio.frames();
  const auto sampleAt = [&](std::int64_t frame, int channel) -> double {
    if (frame < 0 || frame >= total) return 0.0;
    return audio.samples[static_cast<std::size_t>(frame * channels + channel)];
  };
  std::vector<float> out(static_cast<std::size_t>(frames * channels), 0.f);
  double position = 0.0;  // frames into the note
  for (std::int64_t f = 0; f < frames; ++f) {
    const auto whole = static_cast<std::int64_t>(std::floor(position));
    const double share = position - static_cast<double>(whole);
    for (int c = 0; c < channels; ++c) {
      const double a = sampleAt(begin + whole, c), b = sampleAt(begin + whole + 1, c);
      out[static_cast<std::size_t>(f * channels + c)] = static_cast<float>(a + (b - a) * share);
    }
    // The correction is looked up at the input position, not the output frame, so it stays tied to
    // the sound it was measured on. At +100 cents each output frame advances about 1.0595 input
    // frames.
    position += std::exp2(correction.centsAt(position / audio.sampleRate) / 1200.0);
  }
  return out;
}

}  // namespace tessaly::server::render
