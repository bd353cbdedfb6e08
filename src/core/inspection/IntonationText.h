#pragma once
// Small text and colour rules shared by the note inspector and the
// performance scorecard. Colours are ARGB.

#include <cstdint>
#include <string>

#include "core/pitch/PitchLabels.h"

namespace tessaly {

// The judging palette of the inspector and the scorecard (the piano roll
// draws in-tune notes light blue; these views say "in tune" in teal).
inline constexpr std::uint32_t kTealColor = 0xFF64FFDA;
inline constexpr std::uint32_t kAmberColor = kSlightlyOffColor;
inline constexpr std::uint32_t kRedColor = kOffPitchColor;
inline constexpr std::uint32_t kOrangeColor = 0xFFFFAB40;
inline constexpr std::uint32_t kLightGreenColor = 0xFFB2FF59;

// `value` with exactly one decimal ("3.0", "-0.4").
std::string oneDecimal(double value);

// Teal, amber or red by the deviation band of `cents`.
std::uint32_t bandColor(double cents);

}  // namespace tessaly
