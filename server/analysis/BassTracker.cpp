#include "server/analysis/BassTracker.h"

#include <algorithm>
#include <cmath>

#include "server/analysis/NoteSegmenter.h"
#include "server/analysis/NoteSpectrum.h"
#include "server/analysis/OctaveGuard.h"
#include "server/analysis/StemAnalysis.h"

namespace tessaly::server::analysis {
namespace {

constexpr double kBassPartialsTopHz = 800.0;  // the bass keeps its partials up to here at most
// ... and no higher than its fourth partial: above it a low bass's partials
// lie closer together than their masks are wide, so keying to its pitch no
// longer tells them from a chord's, and the bass's energy lies below.
constexpr double kBassPartialsPerNote = 4.0;
constexpr double kBassRumbleHz = 90.0;  // with no bass note sounding, only what lies below this is bass

// Share of bin frequency `hz` that the bass's pitch is tracked on: a slope
// from whole at 60 Hz to none at 260 Hz rather than a wall, so the lower a
// partial the more it counts. A bass's fundamental outweighs the chord
// partials that crowd the octave above it, while the high notes of a bass
// line (A♭3 is 208 Hz) still count a quarter and are heard.
double bassTrackingShare(double hz) {
  constexpr double kFull = 60.0, kNone = 260.0;
  return std::clamp((kNone - hz) / (kNone - kFull), 0.0, 1.0);
}

// The bass's partials up to `topHz`: whole on the two bins nearest each
// partial, wherever between them it falls, so a low partial's energy is
// kept, then falling to 0 one bin further out, so a chord note a bin and a
// half away stays out.
void bassPartialMask(double f0, double binHz, double topHz, std::vector<float>& weights) {
  constexpr double kFlatBins = 0.6, kFallBins = 1.0;
  std::fill(weights.begin(), weights.end(), 0.0f);
  for (int h = 1; h * f0 < topHz; ++h) {
    const double centre = h * f0 / binHz;
    const double flat = kFlatBins + 0.025 * centre, outer = flat + kFallBins;
    const auto from = static_cast<std::int64_t>(std::ceil(centre - outer));
    const auto to = static_cast<std::int64_t>(std::floor(centre + outer));
    for (std::int64_t k = std::max<std::int64_t>(0, from);
         k <= to && k < static_cast<std::int64_t>(weights.size()); ++k) {
      const double distance = std::abs(k - centre);
      const double weight = distance <= flat ? 1.0 : std::max(0.0, 1.0 - (distance - flat) / kFallBins);
      weights[k] = std::max(weights[k], static_cast<float>(weight));
    }
  }
}

// A chord has no bass of its own, yet a period detector hears the common
// fundamental of its notes (C2 below the E3, G3 and C4 of a C chord). The
// bass's notes sound their fundamental or its octave; a "note" with next to
// nothing at either (14 dB below the strongest partial in the band) is such
// a phantom, or a chord note leaking in two octaves down, and is unvoiced.
void dropNotesWithoutFundamental(PitchTrack& track, const MonoSignal& partials) {
  constexpr double kOwnShare = 0.2;
  SegmenterOptions options;
  options.useOnsets = false;
  options.checkOctaves = false;
  const double rate = partials.sampleRate;
  for (const DetectedNote& note : segmentNotes(track, partials, options)) {
    const NoteSpectrum spectrum(partials.samples, partials.sampleRate,
                                static_cast<std::int64_t>(note.startTime * rate),
                                static_cast<std::int64_t>(note.endTime * rate));
    const double hz = midiToHz(note.midi);
    const double own = std::max(spectrum.peak(hz), spectrum.peak(2.0 * hz));
    if (own >= kOwnShare * spectrum.strongest(0.9 * hz, kBassPartialsTopHz)) continue;
    const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil(note.startTime / track.hopSeconds)));
    for (std::size_t t = first; t < track.frames.size() && track.frames[t].time < note.endTime; ++t)
      track.frames[t].voiced = false;
  }
}

// The bass is the loudest thing in its band: where `band` (the signal the
// track was made from) is below `floorShare` of the level of the bass's loud
// notes (its 90th percentile), what the tracker hears is the accompaniment
// while the bass rests, and the frame is made unvoiced.
void keepLoudestInBand(PitchTrack& track, const MonoSignal& band, double floorShare) {
  const auto hop = static_cast<std::int64_t>(std::lround(track.hopSeconds * band.sampleRate));
  std::vector<double> levels(track.frames.size(), 0.0), voicedLevels;
  for (std::size_t t = 0; t < track.frames.size(); ++t) {
    const std::int64_t centre = static_cast<std::int64_t>(t) * hop;
    levels[t] = rmsOf(band.samples, centre - 2 * hop, centre + 2 * hop);
    if (track.frames[t].voiced) voicedLevels.push_back(levels[t]);
  }
  if (voicedLevels.empty()) return;
  const auto loud =
      voicedLevels.begin() + static_cast<std::ptrdiff_t>(0.9 * static_cast<double>(voicedLevels.size() - 1));
  std::nth_element(voicedLevels.begin(), loud, voicedLevels.end());
  const double floor = floorShare * *loud;
  for (std::size_t t = 0; t < track.frames.size(); ++t)
    if (levels[t] < floor) track.frames[t].voiced = false;
}

MonoSignal atAnalysisRate(const std::vector<float>& samples, int rate) {
  audio::DecodedAudio audio;
  audio.channels = 1;
  audio.sampleRate = rate;
  audio.samples = samples;
  return mixDownTo(audio, kAnalysisRate);
}

}  // namespace

double bassShare(double hz) {
  if (hz <= kBassTopHz) return 1.0;
  return std::clamp(1.0 - (hz - kBassTopHz) / kBassFadeHz, 0.0, 1.0);
}

// The bass stem keeps the lowest harmonic source alone: the partials of the
// bass's own pitch, within the bass band and up to its fourth partial; a
// chord note that is no partial of the bass stays out.
// Where no bass note sounds, only the rumble below kBassRumbleHz is bass.
void bassMask(double f0, double binHz, std::vector<float>& weights) {
  if (f0 > 0.0) {
    bassPartialMask(f0, binHz, std::clamp(kBassPartialsPerNote * f0, kBassTopHz, kBassPartialsTopHz),
                    weights);
    // Between the partials below the fundamental nothing else is harmonic.
    for (std::size_t k = 0; k < weights.size() && k * binHz < 0.7 * f0; ++k) weights[k] = 1.0f;
    return;
  }
  for (std::size_t k = 0; k < weights.size(); ++k) weights[k] = k * binHz < kBassRumbleHz ? 1.0f : 0.0f;
}

// The bass's pitch, tracked on the harmonic part of the bass band, each of
// its notes checked for octave slips against the harmonic part up to where
// the bass's partials end.
PitchTrack trackBass(const std::vector<float>& mono, const std::vector<std::vector<float>>& harmonic,
                     Stft& stft, int rate) {
  const std::size_t frames = harmonic.size();
  const std::size_t bins = static_cast<std::size_t>(stft.bins());
  const double binHz = static_cast<double>(rate) / kStftFrame;
  std::vector<float> fundamentals(mono.size(), 0.0f), partials(mono.size(), 0.0f);
  for (std::size_t t = 0; t < frames; ++t) {
    const Spectrum& spectrum = stft.analyse(mono, t);
    Spectrum low(bins), wide(bins);
    for (std::size_t k = 0; k < bins; ++k) {
      low[k] = spectrum[k] * harmonic[t][k] * static_cast<float>(bassTrackingShare(k * binHz));
      wide[k] = k * binHz < kBassPartialsTopHz ? spectrum[k] * harmonic[t][k] : 0.0f;
    }
    stft.synthesiseInto(std::move(low), fundamentals, t);
    stft.synthesiseInto(std::move(wide), partials, t);
  }
  const PitchTrackerOptions options = pitchOptionsFor("bass");
  const MonoSignal low = atAnalysisRate(fundamentals, rate);
  PitchTrack track = trackPitch(low.samples, options);
  keepLoudestInBand(track, low, 0.125);  // 18 dB
  const MonoSignal partialsSignal = atAnalysisRate(partials, rate);
  correctTrackOctaves(track, partialsSignal, hzToMidi(options.minHz), hzToMidi(options.maxHz));
  dropNotesWithoutFundamental(track, partialsSignal);
  return track;
}

}  // namespace tessaly::server::analysis
