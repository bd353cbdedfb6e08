#pragma once
// How a track's mixer state becomes gains and effect settings. Pure rules:
// the engine side (voices, filters) calls them.

#include <string>
#include <string_view>
#include <vector>

#include "core/records/ChannelState.h"
#include "core/util/OrderedMap.h"

namespace tessaly {

// Normalised EQ slider 0..1 to a low-pass cutoff: 20 + 19980 x³ Hz.
double sliderToFrequency(double x);

// The compressor's make-up gain (linear): 10^(|threshold| × (1 − 1/ratio) × 0.4 / 20).
// The default −24 dB at 3.5:1 gives about 2.2022.
double compressorMakeupGain(double thresholdDb, double ratio);

// "kick", "snare", "hihat", "toms", "cymbals": heard through the "drums" bus.
bool isDrumMember(std::string_view key);

// The gain a voice of `key` should have, 0..4: 0 when muted; the track
// volume, times the "drums" volume for drum members (0 when the bus is
// muted); 0 when something else is soloed (drum members pass when "drums" is
// soloed); times the make-up gain when a slot holds the compressor.
// `drumsBus` is read only for drum members.
double effectiveVolume(const std::string& key, const ChannelState& track, const ChannelState& drumsBus,
                       const OrderedSet& soloedStems);

// The volume given to a stem's voice: the "drums" bus voice always plays at
// 0 (it is heard through its members), every other stem at its effective volume.
double stemVoiceVolume(const std::string& key, double effective);

// The output bus volume from the "master" strip: 0 when muted, else its
// volume, times the make-up gain (clamped to 0..4) when the compressor is on.
double masterOutputVolume(const ChannelState& master);

// The effects present in a strip's slots, each once, in the order they are
// applied: Reverb, EQ, Overdrive, Compressor. The slots are a set, not a chain.
enum class Plugin { reverb, eq, overdrive, compressor };
std::vector<Plugin> presentPlugins(const ChannelState& state);
const char* pluginName(Plugin plugin);

// A stem's reverb wet level: its mix, or 0.5 when the mix is 0 (a reverb put
// in a slot is heard at once). The master uses its mix as stored.
double stemReverbWet(const ChannelState& state);

}  // namespace tessaly
