#include "server/analysis/Separator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <optional>

#include "server/analysis/BassTracker.h"
#include "server/analysis/DrumKit.h"
#include "server/analysis/MelodyTracker.h"
#include "server/analysis/PianoMask.h"
#include "server/analysis/Signal.h"
#include "server/analysis/StemAnalysis.h"
#include "server/analysis/Stft.h"

namespace tessaly::server::analysis {
namespace {

constexpr int kFrame = kStftFrame;
constexpr int kHop = kStftHop;
constexpr int kMedianHalf = 8;         // 17-point medians across time and frequency
constexpr double kLeadTopHz = 8000.0;  // partials above this stay in "other"

std::vector<std::vector<float>> splitChannels(const audio::DecodedAudio& audio) {
  const auto frames = static_cast<std::size_t>(audio.frames());
  std::vector<std::vector<float>> channels(static_cast<std::size_t>(audio.channels),
                                           std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < audio.channels; ++c) channels[c][i] = audio.samples[i * audio.channels + c];
  return channels;
}

audio::DecodedAudio joinChannels(const std::vector<std::vector<float>>& channels, int rate) {
  audio::DecodedAudio audio;
  audio.channels = static_cast<int>(channels.size());
  audio.sampleRate = rate;
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  audio.samples.resize(frames * channels.size());
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < channels.size(); ++c) audio.samples[i * channels.size() + c] = channels[c][i];
  return audio;
}

// Harmonic share of every bin: H² / (H² + P²), with H the median across
// time and P the median across frequency of the magnitudes.
std::vector<std::vector<float>> harmonicMasks(const std::vector<std::vector<float>>& magnitude) {
  const std::size_t frames = magnitude.size();
  const std::size_t bins = frames ? magnitude[0].size() : 0;
  std::vector<std::vector<float>> masks(frames, std::vector<float>(bins));
  float window[2 * kMedianHalf + 1];
  for (std::size_t t = 0; t < frames; ++t) {
    for (std::size_t k = 0; k < bins; ++k) {
      int n = 0;
      for (std::int64_t j = static_cast<std::int64_t>(t) - kMedianHalf;
           j <= static_cast<std::int64_t>(t) + kMedianHalf; ++j)
        if (j >= 0 && j < static_cast<std::int64_t>(frames)) window[n++] = magnitude[j][k];
      const float harmonic = medianOf(std::span(window, static_cast<std::size_t>(n)));
      n = 0;
      for (std::int64_t j = static_cast<std::int64_t>(k) - kMedianHalf;
           j <= static_cast<std::int64_t>(k) + kMedianHalf; ++j)
        if (j >= 0 && j < static_cast<std::int64_t>(bins)) window[n++] = magnitude[t][j];
      const float percussive = medianOf(std::span(window, static_cast<std::size_t>(n)));
      const float h2 = harmonic * harmonic, p2 = percussive * percussive;
      masks[t][k] = h2 + p2 > 1e-20f ? h2 / (h2 + p2) : 0.5f;
    }
  }
  return masks;
}

// Weight of bin k under the partials of f0 up to `topHz`: 1 on a partial,
// falling to 0 at a half-width that grows with the partial so vibrato stays
// inside.
void partialMask(double f0, double binHz, double topHz, std::vector<float>& weights) {
  std::fill(weights.begin(), weights.end(), 0.0f);
  if (!(f0 > 0.0)) return;
  for (int h = 1; h * f0 < topHz; ++h) {
    const double centre = h * f0 / binHz;
    const double halfWidth = 1.5 + 0.025 * centre;
    const auto from = static_cast<std::int64_t>(std::ceil(centre - halfWidth));
    const auto to = static_cast<std::int64_t>(std::floor(centre + halfWidth));
    for (std::int64_t k = std::max<std::int64_t>(0, from);
         k <= to && k < static_cast<std::int64_t>(weights.size()); ++k)
      weights[k] = std::max(weights[k], static_cast<float>(1.0 - std::abs(k - centre) / halfWidth));
  }
}

void leadMask(double f0, double binHz, std::vector<float>& weights) {
  partialMask(f0, binHz, kLeadTopHz, weights);
}

// The level of the first partials of `hz` in frame t of the harmonic part.
double firstPartialsLevel(const std::vector<float>& mono, const std::vector<float>& harmonic, Stft& stft,
                          std::size_t t, double hz, double binHz) {
  constexpr int kPartials = 6;
  const Spectrum& spectrum = stft.analyse(mono, t);
  const auto bins = static_cast<std::int64_t>(spectrum.size());
  double level = 0.0;
  for (int h = 1; h <= kPartials; ++h) {
    const auto centre = static_cast<std::int64_t>(std::lround(h * hz / binHz));
    float peak = 0.0f;
    for (std::int64_t k = std::max<std::int64_t>(0, centre - 1); k <= std::min(bins - 1, centre + 1); ++k)
      peak = std::max(peak, std::abs(spectrum[k]) * harmonic[k]);
    level += peak;
  }
  return level;
}

// A held lead note in a mix can lose the pitch for a moment to a chord note
// struck under it. A run under 100 ms (shorter than the melody's quick
// notes), with the same pitch on both sides, is that note, so the stem does
// not split it.
void bridgeShortExcursions(PitchTrack& lead) {
  if (!(lead.hopSeconds > 0.0)) return;
  const auto longest = static_cast<std::size_t>(0.1 / lead.hopSeconds);
  auto& frames = lead.frames;
  const auto samePitch = [](const PitchFrame& a, const PitchFrame& b) {
    return a.voiced && b.voiced && std::abs(a.midi - b.midi) <= 0.5;
  };
  for (std::size_t t = 1; t + 1 < frames.size(); ++t) {
    const PitchFrame& before = frames[t - 1];
    if (!before.voiced || !frames[t].voiced || samePitch(before, frames[t])) continue;
    std::size_t end = t;  // one past the excursion
    while (end < frames.size() && end - t <= longest && frames[end].voiced && !samePitch(before, frames[end]))
      ++end;
    if (end == frames.size() || end - t > longest || !samePitch(before, frames[end])) continue;
    for (std::size_t u = t; u < end; ++u) frames[u].midi = before.midi;
    t = end;
  }
}

// A lead note is voiced once it outsounds the accompaniment, which for a
// bowed or breathed attack in a full mix is well after it began, so its stem
// would lose the attack and its note start late. Each new note reaches back
// (at most 230 ms, never past the previous note's start) to where its own
// partials began to climb: out of their lowest level before the note, a
// tenth of the way up to the level the note reaches. Where they climbed
// less than 6 dB (the note was already sounding), the note stays as it is.
void openLeadAtItsAttacks(PitchTrack& lead, const std::vector<float>& mono,
                          const std::vector<std::vector<float>>& harmonic, Stft& stft, int rate) {
  constexpr std::size_t kLookBack = 20;  // frames
  constexpr std::size_t kSettle = 5;     // frames after the start that the level reached is read over
  constexpr double kShare = 0.1;
  constexpr double kMinClimb = 2.0;
  const double binHz = static_cast<double>(rate) / kFrame;
  auto& frames = lead.frames;
  const auto startsNote = [&](std::size_t t) {
    return frames[t].voiced && (!frames[t - 1].voiced || std::abs(frames[t].midi - frames[t - 1].midi) > 0.5);
  };
  std::size_t previousStart = 0;
  std::vector<double> levels;
  for (std::size_t s = 1; s < frames.size(); ++s) {
    if (!startsNote(s)) continue;
    const double hz = midiToHz(frames[s].midi);
    const std::size_t from = std::max(previousStart + 1, s > kLookBack ? s - kLookBack : 1);
    const std::size_t to = std::min(frames.size(), s + kSettle);
    previousStart = s;
    levels.clear();
    for (std::size_t t = from; t < to; ++t)
      levels.push_back(firstPartialsLevel(mono, harmonic[t], stft, t, hz, binHz));
    const auto start = levels.begin() + static_cast<std::ptrdiff_t>(s - from);
    const auto valley = std::min_element(levels.begin(), start + 1);
    const double reached = *std::max_element(start, levels.end());
    if (!(*valley > 0.0) || reached < kMinClimb * *valley) continue;
    const double threshold = *valley + kShare * (reached - *valley);
    auto climb = valley;
    while (climb != start && *climb < threshold) ++climb;
    for (std::size_t t = from + static_cast<std::size_t>(climb - levels.begin()); t < s; ++t)
      frames[t] = {frames[t].time, frames[s].midi, true};
  }
}

// The lead's pitch: the predominant melody of the harmonic part above the
// bass band, voted for with leadTrackingShare's weights and told apart from
// its own partials on the unweighted harmonic spectrum.
PitchTrack trackLead(const std::vector<float>& mono, const std::vector<std::vector<float>>& harmonic,
                     Stft& stft, int rate) {
  const std::size_t bins = static_cast<std::size_t>(stft.bins());
  const double binHz = static_cast<double>(rate) / kFrame;
  std::vector<float> upperShare(bins), magnitude(bins), heard(bins);
  for (std::size_t k = 0; k < bins; ++k) upperShare[k] = static_cast<float>(leadTrackingShare(k * binHz));
  MelodyTrackerOptions options;
  options.minHz = 130.0;
  MelodyTracker tracker(kFrame, rate, static_cast<double>(kHop) / rate, options);
  for (std::size_t t = 0; t < harmonic.size(); ++t) {
    const Spectrum& spectrum = stft.analyse(mono, t);
    for (std::size_t k = 0; k < bins; ++k) {
      heard[k] = std::abs(spectrum[k]) * harmonic[t][k];
      magnitude[k] = heard[k] * upperShare[k];
    }
    tracker.addFrame(magnitude, heard);
  }
  return tracker.finish();
}

}  // namespace

// Share of bin frequency `hz` that the lead's pitch is tracked on: nothing
// of the bass's fundamentals below 100 Hz, and from 150 Hz rising steadily
// up to 670 Hz, so the accompaniment's chords, which crowd the octaves below
// the lead, weigh less than the lead's upper partials.
double leadTrackingShare(double hz) {
  const double aboveBass = std::clamp((hz - 100.0) / 50.0, 0.0, 1.0);
  return aboveBass * std::clamp((hz - 150.0) / 520.0, 0.12, 1.0);
}

const std::vector<std::string>& separableStems() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all{"vocals", "drums", "bass", "piano", "other", "instrumental"};
    all.insert(all.end(), drumKitPieces().begin(), drumKitPieces().end());
    return all;
  }();
  return keys;
}

bool canSeparate(const std::string& stemKey) {
  const auto& keys = separableStems();
  return std::find(keys.begin(), keys.end(), stemKey) != keys.end();
}

std::vector<std::string> stemsToSeparate(const std::vector<std::string>& requested) {
  if (requested.empty()) return separableStems();
  std::vector<std::string> keys;
  const auto add = [&](const std::string& key) {
    if (canSeparate(key) && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  };
  for (const auto& key : requested) {
    add(key);
    if (key == "drums")
      for (const auto& piece : drumKitPieces()) add(piece);
  }
  return keys;
}

std::map<std::string, audio::DecodedAudio> separateMix(const audio::DecodedAudio& mix,
                                                       const std::set<std::string>& wanted,
                                                       const ProgressCallback& progress) {
  const auto report = [&](double share) {
    if (progress) progress(share);
  };
  const auto channels = splitChannels(mix);
  const auto length = channels.empty() ? 0 : channels[0].size();
  const std::size_t frames = Stft::frameCount(length);
  Stft stft;
  const auto bins = static_cast<std::size_t>(stft.bins());
  const double binHz = static_cast<double>(mix.sampleRate) / kFrame;

  // Pass 1: magnitudes of the mono mix, then the harmonic masks.
  std::vector<float> mono(length, 0.0f);
  for (const auto& channel : channels)
    for (std::size_t i = 0; i < length; ++i) mono[i] += channel[i] / static_cast<float>(channels.size());
  std::vector<std::vector<float>> magnitude(frames, std::vector<float>(bins));
  for (std::size_t t = 0; t < frames; ++t) {
    const Spectrum& spectrum = stft.analyse(mono, t);
    for (std::size_t k = 0; k < bins; ++k) magnitude[t][k] = std::abs(spectrum[k]);
  }
  report(0.15);
  const auto harmonic = harmonicMasks(magnitude);
  const bool wantKit = std::any_of(drumKitPieces().begin(), drumKitPieces().end(),
                                   [&](const std::string& piece) { return wanted.count(piece) > 0; });
  std::optional<DrumKitMasks> kit;
  if (wantKit) {
    // The kit is told apart on the drum part of the mono mix.
    for (std::size_t t = 0; t < frames; ++t)
      for (std::size_t k = 0; k < bins; ++k) magnitude[t][k] *= 1.0f - harmonic[t][k];
    kit.emplace(magnitude, binHz, static_cast<double>(kHop) / mix.sampleRate);
  }
  magnitude.clear();
  report(0.4);

  // Pass 2: the lead's pitch, the loudest line of the harmonic part above
  // the bass.
  const bool wantPiano = wanted.count("piano") > 0;
  // The bass stem needs the lead too: where their partials meet above the
  // bass's own octave, the lead keeps them.
  const bool wantLead =
      wanted.count("vocals") || wanted.count("instrumental") || wantPiano || wanted.count("bass");
  PitchTrack lead;
  if (wantLead) {
    lead = trackLead(mono, harmonic, stft, mix.sampleRate);
    bridgeShortExcursions(lead);
    openLeadAtItsAttacks(lead, mono, harmonic, stft, mix.sampleRate);
  }
  report(0.55);

  // Pass 2b: the piano's share of the harmonic remainder (what the lead and
  // the bass leave), decided over time in every bin.
  std::vector<float> leadWeights(bins);
  std::vector<std::vector<float>> piano;
  if (wantPiano) {
    piano.assign(frames, std::vector<float>(bins));
    for (std::size_t t = 0; t < frames; ++t) {
      const double leadMidi = lead.midiAt(static_cast<double>(t) * kHop / mix.sampleRate);
      leadMask(std::isnan(leadMidi) ? 0.0 : midiToHz(leadMidi), binHz, leadWeights);
      const Spectrum& spectrum = stft.analyse(mono, t);
      for (std::size_t k = 0; k < bins; ++k)
        piano[t][k] = std::abs(spectrum[k]) * harmonic[t][k] *
                      static_cast<float>(1.0 - bassShare(k * binHz)) * (1.0f - leadWeights[k]);
    }
    toPianoShares(piano, binHz, static_cast<double>(kHop) / mix.sampleRate);
  }
  report(0.6);

  // Pass 2c: the bass's own pitch, which its stem is keyed to.
  PitchTrack bassTrack;
  if (wanted.count("bass")) bassTrack = trackBass(mono, harmonic, stft, mix.sampleRate);
  report(0.65);

  // Pass 3: every channel through the four masks, and the drum part through
  // the kit's.
  enum Part { Vocals, Drums, Bass, Piano, Other, PartCount };
  std::vector<std::vector<std::vector<float>>> parts(
      PartCount, std::vector<std::vector<float>>(channels.size(), std::vector<float>(length)));
  std::vector<std::vector<std::vector<float>>> pieces(
      kit ? kKitPieceCount : 0, std::vector<std::vector<float>>(channels.size(), std::vector<float>(length)));
  std::vector<std::array<float, kKitPieceCount>> kitShares(kit ? bins : 0);
  std::vector<float> bassWeights(bins);
  const bool keyBass = wanted.count("bass") > 0;
  for (std::size_t t = 0; t < frames; ++t) {
    const double time = static_cast<double>(t) * kHop / mix.sampleRate;
    const double leadMidi = wantLead ? lead.midiAt(time) : std::nan("");
    leadMask(std::isnan(leadMidi) ? 0.0 : midiToHz(leadMidi), binHz, leadWeights);
    // Above the bass's second partial the lead keeps its partials outright
    // and the bass has what the lead leaves; below, the bass comes first.
    double leadFromHz = 0.0;
    if (keyBass) {
      const double bassMidi = bassTrack.midiAt(time, 4);
      const double bassHz = std::isnan(bassMidi) ? 0.0 : midiToHz(bassMidi);
      bassMask(bassHz, binHz, bassWeights);
      leadFromHz = 2.5 * bassHz;
      for (std::size_t k = 0; k < bins; ++k)
        if (k * binHz > leadFromHz) bassWeights[k] *= 1.0f - leadWeights[k];
    }
    for (std::size_t k = 0; k < kitShares.size(); ++k) kitShares[k] = kit->sharesAt(t, k);
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const Spectrum spectrum = stft.analyse(channels[c], t);
      Spectrum split[PartCount];
      for (auto& s : split) s.resize(bins);
      for (std::size_t k = 0; k < bins; ++k) {
        const float h = harmonic[t][k];
        const auto bass = keyBass ? bassWeights[k] : static_cast<float>(bassShare(k * binHz));
        const bool leadFirst = keyBass && k * binHz > leadFromHz;
        const float vocals = h * (leadFirst ? 1.0f : 1.0f - bass) * leadWeights[k];
        const float bassPart = h * bass;
        const float drums = 1.0f - h;
        split[Vocals][k] = spectrum[k] * vocals;
        split[Bass][k] = spectrum[k] * bassPart;
        split[Drums][k] = spectrum[k] * drums;
        const float rest = 1.0f - vocals - bassPart - drums;
        const float pianoPart = wantPiano ? rest * piano[t][k] : 0.0f;
        split[Piano][k] = spectrum[k] * pianoPart;
        split[Other][k] = spectrum[k] * (rest - pianoPart);
      }
      if (kit) {
        Spectrum kitSplit[kKitPieceCount];
        for (auto& s : kitSplit) s.resize(bins);
        for (std::size_t k = 0; k < bins; ++k)
          for (std::size_t p = 0; p < kKitPieceCount; ++p) kitSplit[p][k] = split[Drums][k] * kitShares[k][p];
        for (std::size_t p = 0; p < kKitPieceCount; ++p)
          stft.synthesiseInto(std::move(kitSplit[p]), pieces[p][c], t);
      }
      for (int p = 0; p < PartCount; ++p)
        if (p != Piano || wantPiano) stft.synthesiseInto(std::move(split[p]), parts[p][c], t);
    }
    if (t % 256 == 0) report(0.65 + 0.35 * static_cast<double>(t) / static_cast<double>(frames));
  }

  std::map<std::string, audio::DecodedAudio> stems;
  const auto add = [&](const std::string& key, const std::vector<std::vector<float>>& audio) {
    if (wanted.count(key)) stems[key] = joinChannels(audio, mix.sampleRate);
  };
  add("vocals", parts[Vocals]);
  add("drums", parts[Drums]);
  add("bass", parts[Bass]);
  add("piano", parts[Piano]);
  if (!wanted.count("vocals"))
    for (std::size_t c = 0; c < channels.size(); ++c)
      for (std::size_t i = 0; i < length; ++i) parts[Other][c][i] += parts[Vocals][c][i];
  add("other", parts[Other]);
  for (std::size_t p = 0; p < pieces.size(); ++p) add(drumKitPieces()[p], pieces[p]);
  if (wanted.count("instrumental")) {
    std::vector<std::vector<float>> instrumental = channels;
    for (std::size_t c = 0; c < channels.size(); ++c)
      for (std::size_t i = 0; i < length; ++i) instrumental[c][i] -= parts[Vocals][c][i];
    add("instrumental", instrumental);
  }
  report(1.0);
  return stems;
}

}  // namespace tessaly::server::analysis
