/*
 * Runs aubio's tempo tracker over a mono signal one hop at a time and collects the time of each
 * beat it reports. The planner lock goes in before the tracker is created, because creating it
 * plans an FFT.
 */
#include "server/rhythm/AubioBeats.h"

#include <aubio/aubio.h>
#include <fftw3.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace tessaly::server::rhythm {
namespace {

constexpr uint_t kWindow = 1024;
constexpr uint_t kHop = 256;

struct TempoDeleter {
  void operator()(aubio_tempo_t* t) const { del_aubio_tempo(t); }
};
struct VecDeleter {
  void operator()(fvec_t* v) const { del_fvec(v); }
};

}  // namespace

void makeFftwPlannerThreadSafe() {
  static std::once_flag once;
  std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

std::vector<double> aubioBeats(std::span<const float> mono, int sampleRate) {
  makeFftwPlannerThreadSafe();
  std::vector<double> beats;
  if (sampleRate <= 0 || mono.size() < kWindow) return beats;
  std::unique_ptr<aubio_tempo_t, TempoDeleter> tempo(
      new_aubio_tempo("default", kWindow, kHop, static_cast<uint_t>(sampleRate)));
  std::unique_ptr<fvec_t, VecDeleter> in(new_fvec(kHop)), out(new_fvec(1));
  if (!tempo || !in || !out) return beats;
  // -70 dB: quieter than this is silence and gives no beat.
  aubio_tempo_set_silence(tempo.get(), -70.0f);
  // Only whole hops are fed: 1100 samples make four, and the last 76 go unread.
  for (std::size_t at = 0; at + kHop <= mono.size(); at += kHop) {
    std::copy_n(mono.begin() + static_cast<std::ptrdiff_t>(at), kHop, in->data);
    aubio_tempo_do(tempo.get(), in.get(), out.get());
    // The output is non-zero only on a hop where a beat fell; its time is then asked for
    // separately.
    if (out->data[0] != 0.0f) beats.push_back(static_cast<double>(aubio_tempo_get_last_s(tempo.get())));
  }
  std::sort(beats.begin(), beats.end());
  // Taking off the latency can put an early beat before the signal's start.
  beats.erase(std::remove_if(beats.begin(), beats.end(), [](double t) { return t < 0.0; }), beats.end());
  return beats;
}

}  // namespace tessaly::server::rhythm
