/*
 * Keeps the ordered list of switched-on filters and passes parameter changes and audio to the
 * matching filter object. The setup decides what runs and in which order, while the chain holds
 * the running state, so a caller has to keep the two in step. Processing reads only the order and
 * the count from the setup; parameter values reach a filter through a restart or setParameter.
 */
#include "audio/filters/FilterChain.h"

#include <algorithm>

namespace tessaly::audio {

bool FilterSetup::isActive(FilterKind kind) const {
  // Entries of order from activeCount on are leftovers and must not be searched.
  return std::find(order.begin(), order.begin() + activeCount, kind) != order.begin() + activeCount;
}

bool FilterSetup::activate(FilterKind kind) {
  // Refusing duplicates also keeps activeCount within the array, which has one slot per kind.
  if (isActive(kind)) return false;
  order[static_cast<size_t>(activeCount++)] = kind;
  return true;
}

bool FilterSetup::deactivate(FilterKind kind) {
  auto end = order.begin() + activeCount;
  auto it = std::find(order.begin(), end, kind);
  if (it == end) return false;
  // Closes the gap without reordering the rest: removing the first of A, B, C gives B, C, A, and
  // the lower count then hides A.
  std::rotate(it, it + 1, end);
  --activeCount;
  return true;
}

FilterChain::FilterChain(int sampleRate)
    : freeverb_(sampleRate), biquad_(sampleRate), waveShaper_(sampleRate), compressor_(sampleRate) {}

void FilterChain::restart(const FilterSetup& setup) {
  // Kinds that are off are restarted too, so no old tail is left in them.
  for (int k = 0; k < kFilterKindCount; ++k) {
    auto kind = static_cast<FilterKind>(k);
    restartFilter(kind, setup.paramsOf(kind));
  }
}

void FilterChain::restartFilter(FilterKind kind, const FilterParamValues& values) {
  switch (kind) {
    case FilterKind::freeverb:
      freeverb_.reset();
      freeverb_.snapParameters(values);
      break;
    case FilterKind::biquad:
      biquad_.reset();
      biquad_.snapParameters(values);
      break;
    case FilterKind::waveShaper:
      waveShaper_.reset();
      waveShaper_.snapParameters(values);
      break;
    case FilterKind::compressor:
      compressor_.reset();
      compressor_.snapParameters(values);
      break;
  }
}

void FilterChain::setParameter(FilterKind kind, int index, float value) {
  switch (kind) {
    case FilterKind::freeverb:
      freeverb_.setParameter(index, value);
      break;
    case FilterKind::biquad:
      biquad_.setParameter(index, value);
      break;
    case FilterKind::waveShaper:
      waveShaper_.setParameter(index, value);
      break;
    case FilterKind::compressor:
      compressor_.setParameter(index, value);
      break;
  }
}

void FilterChain::process(const FilterSetup& setup, float* stereo, int frames) {
  // Each filter works on the previous one's output in the same buffer, so the order can be heard.
  // A filter that is off is not run, and its state and glides stand still.
  for (int i = 0; i < setup.activeCount; ++i) {
    switch (setup.order[static_cast<size_t>(i)]) {
      case FilterKind::freeverb:
        freeverb_.process(stereo, frames);
        break;
      case FilterKind::biquad:
        biquad_.process(stereo, frames);
        break;
      case FilterKind::waveShaper:
        waveShaper_.process(stereo, frames);
        break;
      case FilterKind::compressor:
        compressor_.process(stereo, frames);
        break;
    }
  }
}

}  // namespace tessaly::audio
