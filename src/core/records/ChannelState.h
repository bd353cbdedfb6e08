#pragma once
// The mixer state of one track and its JSON form: the one definition used by
// the autosave, project archives and the master-export request.

#include <string>
#include <vector>

#include "core/json/Json.h"
#include "core/util/Result.h"

namespace tessaly {

struct ChannelState {
  double volume = 1.0;  // linear gain, 0..1.5 from the fader
  double pan = 0.0;     // -1 (left) .. 1 (right)
  bool isMuted = false;
  bool isSoloed = false;         // stored and restored only; solo lives in the solo set
  std::string plugin1 = "None";  // "None", "Compressor", "EQ", "Reverb", "Overdrive"
  std::string plugin2 = "None";
  std::string plugin3 = "None";
  std::string plugin4 = "None";
  double reverbMix = 0.0;       // 0..1 wet
  double reverbRoomSize = 0.5;  // 0..1
  double eqCutoff = 1.0;        // 0..1, mapped to Hz by sliderToFrequency
  double eqLowGain = 0.0;       // stored and restored only
  double eqMidGain = 0.0;
  double eqHighGain = 0.0;
  double overdriveAmount = 0.0;        // 0..1
  double compressorThreshold = -24.0;  // dB, -60..0
  double compressorRatio = 3.5;        // X:1, 1..20
  std::vector<double> rmsEnvelope;     // loudness envelope from the server

  // True when any of the four slots holds `plugin`.
  bool hasPlugin(const std::string& plugin) const {
    return plugin1 == plugin || plugin2 == plugin || plugin3 == plugin || plugin4 == plugin;
  }

  bool operator==(const ChannelState&) const = default;
};

// Keys in declaration order.
Json toJson(const ChannelState& state);

// Every key is optional. Integers and reals both read as doubles; an
// "eqCutoff" above 1 reads as 1; threshold and ratio fall back to their
// snake_case keys. A value of the wrong kind is an error; null reads as absent.
Result<ChannelState> channelStateFromJson(const Json& value);

}  // namespace tessaly
