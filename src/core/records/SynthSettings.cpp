/*
 * Turns oscillator shapes into display text and builds changed copies of the envelope and
 * synthesizer settings. The copies are made field by field, with an absent argument standing for
 * the current value, and the object they are called on stays untouched.
 */
#include "core/records/SynthSettings.h"

namespace tessaly {

std::string displayName(Waveform waveform) {
  switch (waveform) {
    case Waveform::sine:
      return "Sine";
    case Waveform::square:
      return "Square";
    case Waveform::triangle:
      return "Triangle";
    case Waveform::saw:
      return "Saw";
  }
  // Reached only when the value matches no enumerator, so the function still returns a string
  // then.
  return "Saw";
}

ADSR ADSR::copyWith(std::optional<double> a, std::optional<double> d, std::optional<double> s,
                    std::optional<double> r) const {
  return ADSR{a.value_or(attack), d.value_or(decay), s.value_or(sustain), r.value_or(release)};
}

SynthSettings SynthSettings::copyWith(std::optional<Waveform> w, std::optional<ADSR> a,
                                      std::optional<bool> contour) const {
  SynthSettings out;  // the fixed fields take their defaults
  out.waveform = w.value_or(waveform);
  out.adsr = a.value_or(adsr);
  out.useXrayContour = contour.value_or(useXrayContour);
  return out;
}

}  // namespace tessaly
