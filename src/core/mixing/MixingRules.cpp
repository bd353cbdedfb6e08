/*
 * Computes gains, a filter cutoff and effect choices from mixer strips. Stem and master volumes
 * share compressorMakeupGain, and a drum member's gain also depends on the "drums" strip.
 */
#include "core/mixing/MixingRules.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

double sliderToFrequency(double x) {
  // The cube spends more slider travel on low frequencies: 0.5 gives 2517.5 Hz.
  return 20.0 + 19980.0 * x * x * x;
}

double compressorMakeupGain(double thresholdDb, double ratio) {
  // -12 dB at 4:1 gives 12 × 0.75 × 0.4 = 3.6 dB, a factor of about 1.51. A ratio of 1 gives 1.0.
  return std::pow(10.0, std::abs(thresholdDb) * (1.0 - 1.0 / ratio) * 0.4 / 20.0);
}

bool isDrumMember(std::string_view key) {
  return key == "kick" || key == "snare" || key == "hihat" || key == "toms" || key == "cymbals";
}

double effectiveVolume(const std::string& key, const ChannelState& track, const ChannelState& drumsBus,
                       const OrderedSet& soloedStems) {
  // Mute is tested before solo, so a muted track stays silent even when soloed.
  if (track.isMuted) return 0.0;
  double v = track.volume;
  const bool drumMember = isDrumMember(key);
  if (drumMember) {
    if (drumsBus.isMuted) return 0.0;
    v *= drumsBus.volume;
  }
  if (!soloedStems.empty() && !soloedStems.contains(key) && !(drumMember && soloedStems.contains("drums")))
    return 0.0;
  if (track.hasPlugin("Compressor"))
    v *= compressorMakeupGain(track.compressorThreshold, track.compressorRatio);
  return std::clamp(v, 0.0, 4.0);
}

double stemVoiceVolume(const std::string& key, double effective) {
  return key == "drums" ? 0.0 : effective;
}

double masterOutputVolume(const ChannelState& master) {
  if (master.isMuted) return 0.0;
  // Without the compressor the stored volume is returned unclamped.
  if (!master.hasPlugin("Compressor")) return master.volume;
  return std::clamp(master.volume * compressorMakeupGain(master.compressorThreshold, master.compressorRatio),
                    0.0, 4.0);
}

const char* pluginName(Plugin plugin) {
  switch (plugin) {
    case Plugin::reverb:
      return "Reverb";
    case Plugin::eq:
      return "EQ";
    case Plugin::overdrive:
      return "Overdrive";
    case Plugin::compressor:
      return "Compressor";
  }
  return "None";
}

std::vector<Plugin> presentPlugins(const ChannelState& state) {
  std::vector<Plugin> present;
  // The loop's order, not the slots' order, sets the result.
  for (Plugin p : {Plugin::reverb, Plugin::eq, Plugin::overdrive, Plugin::compressor})
    if (state.hasPlugin(pluginName(p))) present.push_back(p);
  return present;
}

double stemReverbWet(const ChannelState& state) {
  return state.reverbMix > 0.0 ? state.reverbMix : 0.5;
}

}  // namespace tessaly
