#pragma once
// The analysis uses the core's real FFT (one wrapper of FFTW for the whole
// program, so the planner lock is one lock).

#include "core/dsp/RealFft.h"

namespace tessaly::server::analysis {

using RealFft = tessaly::RealFft;

}  // namespace tessaly::server::analysis
