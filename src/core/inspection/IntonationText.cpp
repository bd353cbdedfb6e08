/*
 * Formats numbers to one decimal and maps a pitch deviation to its display colour.
 */
#include "core/inspection/IntonationText.h"

#include <cstdio>

namespace tessaly {

std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::uint32_t bandColor(double cents) {
  switch (deviationBand(cents)) {
    case DeviationBand::offPitch:
      return kRedColor;
    case DeviationBand::slightlyOff:
      return kAmberColor;
    // In tune leaves the switch and takes the teal return below.
    case DeviationBand::inTune:
      break;
  }
  return kTealColor;
}

}  // namespace tessaly
