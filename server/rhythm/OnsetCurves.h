#pragma once
// The onset curves the rhythm stages read, made from the parts a request
// sends (the drums; the bass and a helper part when sent), all at one frame
// rate. Pure functions, any thread.

#include <array>
#include <span>
#include <vector>

#include "server/rhythm/OnsetBands.h"
#include "server/rhythm/RhythmGrid.h"

namespace tessaly::server::rhythm {

// An onset at least this strong (in `Curves::audible`) is heard: a drum hit
// 40 dB below full scale is well above it, the flicker of a held tone far
// below.
inline constexpr float kAudibleOnset = 5.0f;

// Which of `Curves::cellBands` is the drums' high band (hats, cymbals).
inline constexpr std::size_t kDrumHighBand = 2;

struct Curves {
  double rate = 0.0;
  std::vector<float> strength;  // every onset: where beats are placed
  std::vector<float> body;      // no hats or cymbals: which beat level holds the onsets
  std::vector<float> accent;    // low-frequency and bass onsets weigh most: where bars start
  std::vector<float> texture;   // every drum band: where subdivisions show
  // What a beat's cell is described by: the drum bands, the bass, the helper.
  std::vector<std::vector<float>> cellBands;
  // Pitch classes of the tonal parts (bass and helper; the drum part when it
  // is a whole mix): harmony changes where bars start.
  std::vector<std::array<float, 12>> chroma;
  double meanStrength = 0.0;
  // Onset strength of all parts before any scaling, in the bands' own units:
  // whether an onset is heard at all.
  std::vector<float> audible;

  float at(const std::vector<float>& curve, double time, double seconds) const {
    return OnsetBands::peakNear(curve, rate, time, seconds);
  }
  double duration() const { return rate > 0.0 ? static_cast<double>(strength.size()) / rate : 0.0; }
};

Curves makeCurves(const RhythmParts& parts);

// What aubio's tracker hears: the drums, with the bass and the helper part
// beneath them where they were sent.
std::vector<float> trackerInput(const RhythmParts& parts);

// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

}  // namespace tessaly::server::rhythm
