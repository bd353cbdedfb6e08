/*
 * Sums a set of stems into one stereo buffer and can cut the result to a time range. mixMaster
 * sizes the bus, works out each stem's gain from the mixer states and lets addStem filter, pan and
 * add it. processBus runs once all stems are in, since the master filters must see the sum.
 * cutToRange is independent of the mix and edits whatever audio it is given in place.
 */
#include "server/render/MasterMix.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/engine/Mixer.h"
#include "audio/filters/ChannelFilters.h"
#include "core/mixing/MixingRules.h"

namespace tessaly::server::render {
namespace {

// Frames handed to a filter chain per call; addStem's scratch buffer is sized from it.
constexpr std::int64_t kBlockFrames = 1024;

// Returns a copy, so a strip missing from the mixer gets default settings without being added to
// the map.
ChannelState stateOf(const std::map<std::string, ChannelState>& mixer, const std::string& key) {
  const auto found = mixer.find(key);
  return found == mixer.end() ? ChannelState{} : found->second;
}

OrderedSet soloSet(const std::map<std::string, ChannelState>& mixer) {
  OrderedSet soloed;
  for (const auto& [key, state] : mixer)
    if (state.isSoloed) soloed.insert(key);
  return soloed;
}

bool mixesDrumMembers(const std::map<std::string, audio::DecodedAudio>& stems) {
  return std::any_of(stems.begin(), stems.end(), [](const auto& stem) { return isDrumMember(stem.first); });
}

// Adds one stem, through its strip's filters, panned and scaled, to `bus`.
void addStem(const audio::DecodedAudio& stem, const ChannelState& state, double gain,
             std::vector<float>& bus) {
  const audio::FilterSetup setup = audio::stemVoiceFilters(state);
  // One chain serves the whole stem and is restarted just once, before the first block, so the
  // blocks are processed as one continuous signal.
  auto chain = std::make_unique<audio::FilterChain>(stem.sampleRate);
  chain->restart(setup);
  const audio::PanGains pan = audio::constantPowerPan(static_cast<float>(state.pan));
  const float left = static_cast<float>(gain) * pan.left, right = static_cast<float>(gain) * pan.right;
  const std::int64_t frames = stem.frames();
  std::vector<float> block(static_cast<std::size_t>(2 * kBlockFrames));
  for (std::int64_t at = 0; at < frames; at += kBlockFrames) {
    const std::int64_t count = std::min(kBlockFrames, frames - at);
    for (std::int64_t f = 0; f < count; ++f) {
      const std::size_t in = static_cast<std::size_t>((at + f) * stem.channels);
      block[static_cast<std::size_t>(2 * f)] = stem.samples[in];
      // A mono stem feeds the same sample to both sides, so the filters and the pan work on stereo
      // throughout.
      block[static_cast<std::size_t>(2 * f + 1)] = stem.samples[stem.channels == 2 ? in + 1 : in];
    }
    chain->process(setup, block.data(), static_cast<int>(count));
    for (std::int64_t f = 0; f < count; ++f) {
      // Gain and pan are applied after the filters, and the result is added to the bus, which must
      // hold at least as many frames as the stem.
      bus[static_cast<std::size_t>(2 * (at + f))] += block[static_cast<std::size_t>(2 * f)] * left;
      bus[static_cast<std::size_t>(2 * (at + f) + 1)] += block[static_cast<std::size_t>(2 * f + 1)] * right;
    }
  }
}

void processBus(std::vector<float>& bus, const ChannelState& master, int sampleRate) {
  const audio::FilterSetup setup = audio::masterBusFilters(master);
  auto chain = std::make_unique<audio::FilterChain>(sampleRate);
  chain->restart(setup);
  const auto frames = static_cast<std::int64_t>(bus.size() / 2);
  for (std::int64_t at = 0; at < frames; at += kBlockFrames)
    chain->process(setup, bus.data() + 2 * at, static_cast<int>(std::min(kBlockFrames, frames - at)));
  const auto volume = static_cast<float>(masterOutputVolume(master));
  for (float& sample : bus) sample *= volume;
}

}  // namespace

audio::DecodedAudio mixMaster(const std::map<std::string, audio::DecodedAudio>& stems,
                              const std::map<std::string, ChannelState>& mixer, int sampleRate) {
  audio::DecodedAudio mix;
  mix.channels = 2;
  mix.sampleRate = sampleRate;
  std::int64_t longest = 0;
  // Taking the longest stem makes the bus large enough for addStem to write without bounds checks.
  for (const auto& [key, stem] : stems) longest = std::max(longest, stem.frames());
  mix.samples.assign(static_cast<std::size_t>(2 * longest), 0.f);
  const OrderedSet soloed = soloSet(mixer);
  const ChannelState drums = stateOf(mixer, "drums");
  const bool drumsThroughMembers = mixesDrumMembers(stems);
  for (const auto& [key, stem] : stems) {
    // A stem at another rate is left out, not resampled; its frames would not line up with the
    // bus.
    if (stem.channels < 1 || stem.sampleRate != sampleRate) continue;
    const ChannelState state = stateOf(mixer, key);
    double gain = effectiveVolume(key, state, drums, soloed);
    if (key == "drums" && drumsThroughMembers) gain = stemVoiceVolume(key, gain);
    // Silent stems skip the filtering altogether, as they would add nothing to the bus.
    if (gain > 0.0) addStem(stem, state, gain, mix.samples);
  }
  processBus(mix.samples, stateOf(mixer, "master"), sampleRate);
  return mix;
}

bool cutToRange(audio::DecodedAudio& audio, double startSeconds, double endSeconds) {
  // The comparisons are written negated so that a NaN start or end fails them and is refused too.
  if (audio.channels < 1 || audio.sampleRate < 1 || !(endSeconds > startSeconds) || !(startSeconds >= 0.0))
    return false;
  const std::int64_t frames = audio.frames();
  const auto frameAt = [&](double seconds) {
    const double frame = std::round(seconds * audio.sampleRate);
    // The comparison happens in double, before the cast, so a huge or infinite end becomes the
    // audio's end instead of overflowing the integer. At 48 kHz, 1.0 to 2.5 s means frames 48000
    // to 120000, or to 96000 if the audio is two seconds long.
    return frame >= static_cast<double>(frames) ? frames : static_cast<std::int64_t>(frame);
  };
  const std::int64_t first = frameAt(startSeconds);
  const std::int64_t last = frameAt(endSeconds);
  // Also catches a range so short that both ends round to the same frame. Nothing has been erased
  // yet, so a refusal leaves the audio whole.
  if (first >= last) return false;
  const auto channels = static_cast<std::int64_t>(audio.channels);
  // The tail goes first: erasing the front would shift the samples and make `last` point at the
  // wrong place.
  audio.samples.erase(audio.samples.begin() + last * channels, audio.samples.end());
  audio.samples.erase(audio.samples.begin(), audio.samples.begin() + first * channels);
  return true;
}

}  // namespace tessaly::server::render
