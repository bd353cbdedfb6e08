/*
 * Keeps the offset within the extent, signalling only real moves.
 */
#include "ui/timeline/ScrollPosition.h"

#include <algorithm>

namespace tessaly {

void ScrollPosition::jumpTo(double px) {
  const double clamped = std::clamp(px, 0.0, extent_);
  if (clamped == offset_) return;
  offset_ = clamped;
  emit offsetChanged(offset_);
}

void ScrollPosition::setMetrics(double extent, double viewport) {
  extent_ = std::max(extent, 0.0);
  viewport_ = std::max(viewport, 0.0);
  emit metricsChanged();
  // Pulls the offset back after shrinking: 500 becomes 300 at extent 300.
  jumpTo(offset_);
}

}  // namespace tessaly
