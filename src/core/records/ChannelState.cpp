#include "core/records/ChannelState.h"

#include <algorithm>

namespace tessaly {
namespace {

// Reads one optional key into `target`; false (with `error` set) when the
// value is of the wrong kind.
class FieldReader {
 public:
  explicit FieldReader(const Json& object) : object_(object) {}

  const Json* find(const char* key) const {
    const auto it = object_.find(key);
    return (it == object_.end() || it->is_null()) ? nullptr : &*it;
  }
  void number(const char* key, double& target) {
    if (const Json* v = find(key)) {
      if (v->is_number())
        target = v->get<double>();
      else
        fail(key, "a number");
    }
  }
  void boolean(const char* key, bool& target) {
    if (const Json* v = find(key)) {
      if (v->is_boolean())
        target = v->get<bool>();
      else
        fail(key, "true or false");
    }
  }
  void text(const char* key, std::string& target) {
    if (const Json* v = find(key)) {
      if (v->is_string())
        target = v->get<std::string>();
      else
        fail(key, "a text");
    }
  }
  void numbers(const char* key, std::vector<double>& target) {
    const Json* v = find(key);
    if (!v) return;
    if (!v->is_array()) return fail(key, "an array of numbers");
    std::vector<double> values;
    values.reserve(v->size());
    for (const Json& e : *v) {
      if (!e.is_number()) return fail(key, "an array of numbers");
      values.push_back(e.get<double>());
    }
    target = std::move(values);
  }
  // The camelCase key, else the snake_case one.
  void numberWithFallback(const char* key, const char* fallbackKey, double& target) {
    number(find(key) ? key : fallbackKey, target);
  }

  const std::string& error() const { return error_; }

 private:
  void fail(const char* key, const char* expected) {
    if (error_.empty()) error_ = std::string("mixer state \"") + key + "\" must be " + expected;
  }

  const Json& object_;
  std::string error_;
};

}  // namespace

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
  ChannelState s;
  FieldReader r(value);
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
  r.numberWithFallback("compressorThreshold", "compressor_threshold", s.compressorThreshold);
  r.numberWithFallback("compressorRatio", "compressor_ratio", s.compressorRatio);
  r.numbers("rmsEnvelope", s.rmsEnvelope);
  if (!r.error().empty()) return Error{r.error()};
  s.eqCutoff = std::min(s.eqCutoff, 1.0);
  return s;
}

}  // namespace tessaly
