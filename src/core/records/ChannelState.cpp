/*
 * Writes a track's mixer settings to JSON and reads them back. Reading starts from the struct's
 * defaults and passes every field through one FieldReader, whose error state is examined once,
 * after the last field.
 */
#include "core/records/ChannelState.h"

#include <algorithm>

#include "core/json/FieldReader.h"

namespace tessaly {

// The key names here must match those in channelStateFromJson. A field added to only one of the
// two functions is lost on a round trip: it comes back as its default without an error.
Json toJson(const ChannelState& s) {
  Json envelope = Json::array();
  for (double v : s.rmsEnvelope) envelope.push_back(v);
  return Json{{"volume", s.volume},
              {"pan", s.pan},
              {"isMuted", s.isMuted},
              {"isSoloed", s.isSoloed},
              {"plugin1", s.plugin1},
              {"plugin2", s.plugin2},
              {"plugin3", s.plugin3},
              {"plugin4", s.plugin4},
              {"reverbMix", s.reverbMix},
              {"reverbRoomSize", s.reverbRoomSize},
              {"eqCutoff", s.eqCutoff},
              {"eqLowGain", s.eqLowGain},
              {"eqMidGain", s.eqMidGain},
              {"eqHighGain", s.eqHighGain},
              {"overdriveAmount", s.overdriveAmount},
              {"compressorThreshold", s.compressorThreshold},
              {"compressorRatio", s.compressorRatio},
              {"rmsEnvelope", std::move(envelope)}};
}

Result<ChannelState> channelStateFromJson(const Json& value) {
  if (!value.is_object()) return Error{"a mixer state must be a JSON object"};
  // The member initialisers supply the value of any key that is left out, so changing one also
  // changes how older data without that key is read.
  ChannelState s;
  FieldReader r(value, "mixer state");
  r.number("volume", s.volume);
  r.number("pan", s.pan);
  r.boolean("isMuted", s.isMuted);
  r.boolean("isSoloed", s.isSoloed);
  r.text("plugin1", s.plugin1);
  r.text("plugin2", s.plugin2);
  r.text("plugin3", s.plugin3);
  r.text("plugin4", s.plugin4);
  r.number("reverbMix", s.reverbMix);
  r.number("reverbRoomSize", s.reverbRoomSize);
  r.number("eqCutoff", s.eqCutoff);
  r.number("eqLowGain", s.eqLowGain);
  r.number("eqMidGain", s.eqMidGain);
  r.number("eqHighGain", s.eqHighGain);
  r.number("overdriveAmount", s.overdriveAmount);
  // The camelCase keys, else their snake_case forms.
  r.number(r.find("compressorThreshold") ? "compressorThreshold" : "compressor_threshold",
           s.compressorThreshold);
  // The snake_case name is tried only when the camelCase key is not found, so camelCase wins if
  // both are there.
  r.number(r.find("compressorRatio") ? "compressorRatio" : "compressor_ratio", s.compressorRatio);
  r.numbers("rmsEnvelope", s.rmsEnvelope);
  // Must come before the return: after an error `s` may hold a mixture of read values and
  // defaults.
  if (!r.ok()) return Error{r.error()};
  // 1.5 becomes 1.0 and 0.4 stays; the other numbers are returned as they were read.
  s.eqCutoff = std::min(s.eqCutoff, 1.0);
  return s;
}

}  // namespace tessaly
