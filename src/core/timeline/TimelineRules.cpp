/*
 * Computes meter levels, playhead and scroll positions, pitch conversions and the effect of cut
 * regions. The functions keep no state, so the caller supplies the current values and applies each
 * result. Both meter functions share one decibel floor, which lets the combined level invert the
 * scale of the single ones.
 */
#include "core/timeline/TimelineRules.h"

#include <algorithm>
#include <cmath>

#include "core/mixing/MixingRules.h"
#include "core/pitch/PitchLabels.h"

namespace tessaly {

namespace {
constexpr double kEnvelopeValuesPerSecond = 10.0;
constexpr double kMeterFloorDb = -48.0;
constexpr double kShortestCut = 0.05;  // seconds
}  // namespace

double calculateAudioLevel(const std::vector<double>& envelope, double time) {
  if (envelope.empty()) return 0.0;
  // Floor, not truncation, sends a slightly negative time to -1, so it is rejected below and not
  // read as the first value.
  const double index = std::floor(time * kEnvelopeValuesPerSecond);
  if (index < 0 || index >= static_cast<double>(envelope.size())) return 0.0;
  const double v = envelope[static_cast<std::size_t>(index)];
  // Also keeps zero and negative values away from the logarithm; 0.001 is -60 dB, already under
  // the floor.
  if (v <= 0.001) return 0.0;
  const double db = 20.0 * std::log10(v);
  if (db <= kMeterFloorDb) return 0.0;
  // A value of 0.1 is -20 dB, which gives (-20 + 48) / 48, about 0.58.
  return std::clamp((db - kMeterFloorDb) / -kMeterFloorDb, 0.0, 1.0);
}

double combinedMeterLevel(const std::vector<double>& levels) {
  double power = 0.0;
  // Each level is turned back into decibels and then power before adding. Two tracks at 0.5 are
  // -24 dB each and together about -21 dB, a level of about 0.56, not 1.
  for (double level : levels)
    if (level > 0.0) power += std::pow(10.0, (std::min(level, 1.0) - 1.0) * -kMeterFloorDb / 10.0);
  if (power <= 0.0) return 0.0;
  const double db = 10.0 * std::log10(power);
  return std::clamp((db - kMeterFloorDb) / -kMeterFloorDb, 0.0, 1.0);
}

// With an 800 px view, an extent of 5000 px and 50 px per second, scroll 100 puts the playhead 100
// px into the view, at 4 s. Scroll 5000 puts it 800 px in, at 116 s if the song is that long. The
// offset meets the quarter, 200 px, at scroll 200 and 4400, so the playhead does not jump between
// zones when the extent has room for both.
double scrubTime(double scroll, double extent, double viewWidth, double zoomX, double songDuration) {
  const double e = std::max(extent, 0.0);
  const double p = std::clamp(scroll, 0.0, e);
  const double quarter = viewWidth / 4.0;
  double offset = quarter;
  if (p < quarter)
    offset = p;
  else if (p > e - 3.0 * quarter)
    offset = quarter + (p - (e - 3.0 * quarter));
  if (zoomX <= 0) return 0.0;
  return std::clamp((p + offset) / zoomX, 0.0, std::max(songDuration, 0.0));
}

double shiftedPitch(const NoteRecord& note) {
  // MIDI 60 with +2 semitones and -50 cents gives 61.5.
  return note.actualMidi() + note.semitoneShift() + note.centsShift() / 100.0;
}

double midiToFrequency(double pitch) {
  return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0);
}

bool insideCut(const std::vector<TimeRange>& regions, double time) {
  return std::any_of(regions.begin(), regions.end(),
                     [time](const TimeRange& r) { return r.start <= time && time <= r.end; });
}

double cutAwareVoiceVolume(const std::string& stemKey, const OrderedMap<std::vector<TimeRange>>& cutRegions,
                           double time, double effectiveVolume) {
  // The bus is silenced before any cut is looked up, as its pieces carry the sound.
  if (stemKey == "drums") return 0.0;
  if (const auto* own = cutRegions.find(stemKey); own && insideCut(*own, time)) return 0.0;
  // A drum piece obeys two sets of cuts: its own, checked above, and those of the bus.
  if (isDrumMember(stemKey))
    if (const auto* bus = cutRegions.find("drums"); bus && insideCut(*bus, time)) return 0.0;
  return effectiveVolume;
}

std::size_t removeCutsAt(std::vector<TimeRange>& regions, double time) {
  const auto before = regions.size();
  // Overlapping regions that all hold the time go together, and both ends count as inside,
  // matching insideCut.
  std::erase_if(regions, [time](const TimeRange& r) { return r.start <= time && time <= r.end; });
  return before - regions.size();
}

std::optional<TimeRange> cutFromSelection(double x1, double x2, double zoomX) {
  if (zoomX <= 0) return std::nullopt;
  // Ordering the two positions lets the selection be dragged in either direction.
  const double left = std::min(x1, x2);
  const double right = std::max(x1, x2);
  // The length is taken from the pixel span so that 5 px at 100 px/s is
  // exactly 0.05 s, not a rounding error above it.
  if ((right - left) / zoomX <= kShortestCut) return std::nullopt;
  return TimeRange{left / zoomX, right / zoomX};
}

double registerScrollTarget(int pitch, int maxMidi, double zoomY, double viewHeight, double extent) {
  // Pitch 60 under maxMidi 84 at 8 px per row has its centre at 196 px; a 100 px view then scrolls
  // to 146.
  const double target = (maxMidi - pitch) * zoomY + zoomY / 2.0 - viewHeight / 2.0;
  // Raising a negative extent to 0 keeps the clamp's bounds in order, which std::clamp requires.
  return std::clamp(target, 0.0, std::max(extent, 0.0));
}

std::optional<double> easedScroll(double current, double target) {
  // The steps shrink as the target nears (100 px away moves 15 px), so this cutoff is what ends
  // the motion, up to 1 px short.
  if (std::abs(target - current) <= 1.0) return std::nullopt;
  return current + (target - current) * 0.15;
}

}  // namespace tessaly
