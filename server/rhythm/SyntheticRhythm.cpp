/*
 * Builds a song in two passes. The first lays out exact bar, beat and eighth-note tick times,
 * including a tempo change; the second mixes drum, bass and chord sounds at those ticks, shifted
 * by a small random jitter. The returned bar and beat times are the exact ones, so the audio
 * strays from them by at most the jitter. One random generator feeds timing, loudness and noise,
 * so adding, removing or reordering a sound changes everything drawn after it for the same seed.
 */
#include "server/rhythm/SyntheticRhythm.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace tessaly::server::rhythm {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Equal temperament with note 69 at 440 Hz: each 12 notes double the frequency, so 81 gives 880 Hz
// and 40 about 82.4 Hz.
double midiHz(double midi) {
  return 440.0 * std::exp2((midi - 69.0) / 12.0);
}

// Adds sounds into a buffer it does not own; the buffer and the generator must outlive it, and
// overlapping sounds sum without clipping.
class Renderer {
 public:
  Renderer(std::vector<float>& out, int rate, std::mt19937& random)
      : out_(out), rate_(rate), random_(random) {}

  // The pitch falls from 140 Hz towards 50 Hz, so the phase is summed sample by sample; computing
  // it as frequency times elapsed time would bend the sweep.
  void kick(double at, double gain) {
    double phase = 0.0;
    forEach(at, 0.35, [&](double t) {
      const double hz = 50.0 + 90.0 * std::exp(-t / 0.03);
      phase += kTwoPi * hz / rate_;
      return gain * std::sin(phase) * std::exp(-t / 0.12);
    });
  }
  void snare(double at, double gain) {
    forEach(at, 0.25, [&](double t) {
      const double body = 0.5 * std::sin(kTwoPi * 185.0 * t) * std::exp(-t / 0.05);
      return gain * (0.6 * noise() * std::exp(-t / 0.07) + body);
    });
  }
  void hihat(double at, double gain) {
    double last = 0.0;
    forEach(at, 0.08, [&](double t) {
      const double n = noise(), high = n - last;  // a first difference leaves the hiss
      last = n;
      return gain * 0.5 * high * std::exp(-t / 0.018);
    });
  }
  void crash(double at, double gain) {
    double last = 0.0;
    forEach(at, 1.6, [&](double t) {
      const double n = noise(), high = n - last;
      last = n;
      return gain * 0.35 * high * std::exp(-t / 0.5);
    });
  }
  // A plucked tone with a few harmonics.
  void tone(double at, double seconds, double hz, double gain, int harmonics) {
    // The extra 0.05 s holds the release, which has decayed to exp(-5), under 1 percent, when the
    // sound is cut off. The 4 ms attack avoids a click at the start.
    forEach(at, seconds + 0.05, [&](double t) {
      double v = 0.0;
      for (int h = 1; h <= harmonics; ++h) v += std::sin(kTwoPi * hz * h * t) / h;
      const double attack = std::min(1.0, t / 0.004);
      const double release = t > seconds ? std::exp(-(t - seconds) / 0.01) : 1.0;
      return gain * v * attack * release * std::exp(-t / (0.6 * seconds + 0.05));
    });
  }

 private:
  double noise() { return std::uniform_real_distribution<double>(-1.0, 1.0)(random_); }
  template <class F>
  void forEach(double at, double seconds, F&& sample) {
    const auto begin = static_cast<std::int64_t>(std::llround(at * rate_));
    const auto count = static_cast<std::int64_t>(seconds * rate_);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t index = begin + i;
      if (index < 0) continue;
      if (index >= static_cast<std::int64_t>(out_.size())) break;
      out_[static_cast<std::size_t>(index)] += static_cast<float>(sample(static_cast<double>(i) / rate_));
    }
  }

  std::vector<float>& out_;
  int rate_;
  std::mt19937& random_;
};

// Each number is a tick index within one bar and must stay below the bar's tick count, since it is
// used to index the tick times.
struct Pattern {
  std::vector<int> kick, snare;
  std::vector<int> bassStrong, bassWeak;
};

// Ticks are eighth notes; a bar has beatsPerBar × subdivision of them.
// A kick on the first eighth of the bar is played a little harder.
Pattern patternFor(int timeSig) {
  switch (timeSig) {
    case 2:
      return {{0}, {2}, {0}, {}};
    case 3:
      return {{0}, {2, 4}, {0}, {}};
    case 6:
      return {{0}, {3}, {0}, {3}};
    default:
      // In 4/4 a bar has ticks 0 to 7 and beats fall on the even ones: kicks on beats 1 and 3 plus
      // the eighth after 3, snares on beats 2 and 4.
      return {{0, 4, 5}, {2, 6}, {0}, {4}};
  }
}

}  // namespace

SyntheticRhythm synthesizeRhythm(const RhythmScript& script) {
  SyntheticRhythm song;
  song.sampleRate = script.sampleRate;
  const int beatsPerBar = SyntheticRhythm::beatsPerBar(script.timeSig);
  // In 6/8 a beat is a dotted quarter of three eighths, giving 2 × 3 = 6 ticks a bar; 4/4 gives 4
  // × 2 = 8.
  const int subdivision = script.timeSig == 6 ? 3 : 2;
  const int ticksPerBar = beatsPerBar * subdivision;

  double time = script.leadIn;
  std::vector<double> tickTimes;
  for (int bar = 0; bar < script.bars; ++bar) {
    const bool after = script.changeAtBar >= 0 && bar >= script.changeAtBar;
    // At 120 bpm in 4/4 a beat lasts 0.5 s, a tick 0.25 s and a bar 2 s. The tempo can change only
    // at a bar line, so ticks within a bar are evenly spaced.
    const double beat = 60.0 / (after ? script.bpmAfter : script.bpm);
    song.barTimes.push_back(time);
    for (int b = 0; b < beatsPerBar; ++b) song.beatTimes.push_back(time + b * beat);
    for (int t = 0; t < ticksPerBar; ++t) tickTimes.push_back(time + t * beat / subdivision);
    time += beatsPerBar * beat;
  }
  // The two extra seconds let the last bar's sounds ring out.
  const auto length = static_cast<std::size_t>((time + 2.0) * script.sampleRate);
  song.drums.assign(length, 0.0f);
  if (script.withBass) song.bass.assign(length, 0.0f);
  if (script.withHelper) song.helper.assign(length, 0.0f);

  std::mt19937 random(script.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Maps a draw from 0..1 to plus or minus the jitter: with 0.004 s, a draw of 0.25 gives -0.002
  // s.
  const auto jitter = [&] { return (2.0 * unit(random) - 1.0) * script.timingJitter; };
  const auto velocity = [&] { return 0.9 + 0.2 * unit(random); };
  Renderer drums(song.drums, script.sampleRate, random);
  Renderer bass(song.bass, script.sampleRate, random);
  Renderer helper(song.helper, script.sampleRate, random);
  const int roots[] = {0, 5, 7, 3};
  const int chord[] = {0, 4, 7};

  for (int bar = 0; bar < script.bars; ++bar) {
    const Pattern pattern = patternFor(script.timeSig);
    const auto tick = [&](int t) { return tickTimes[static_cast<std::size_t>(bar * ticksPerBar + t)]; };
    // The last tick's start plus one tick gives the bar's length: at 120 bpm in 4/4, 1.75 + 0.25 =
    // 2 s. The final bar uses the song's end time instead.
    const double barLength =
        (bar + 1 < script.bars ? tick(ticksPerBar - 1) + (tick(1) - tick(0)) : time) - tick(0);
    for (int t = 0; t < ticksPerBar; ++t) {
      const bool onBeat = t % subdivision == 0;
      drums.hihat(tick(t) + jitter(), (onBeat ? 0.35 : 0.22) * velocity());
    }
    for (int t : pattern.kick) drums.kick(tick(t) + jitter(), (t == 0 ? 0.85 : 0.7) * velocity());
    for (int t : pattern.snare) drums.snare(tick(t) + jitter(), 0.55 * velocity());
    if (bar % 4 == 0) drums.crash(tick(0) + jitter(), 0.5);
    // The roots repeat every four bars as notes 40, 45, 47 and 43, and the crash marks the start
    // of each cycle.
    const double root = 40.0 + roots[bar % 4];
    if (script.withBass) {
      for (int t : pattern.bassStrong) bass.tone(tick(t) + jitter(), 0.45 * barLength, midiHz(root), 0.5, 4);
      for (int t : pattern.bassWeak) bass.tone(tick(t) + jitter(), 0.2 * barLength, midiHz(root + 7), 0.3, 4);
    }
    if (script.withHelper) {
      for (int b = 0; b < beatsPerBar; ++b) {
        // The first chord of a bar is more than twice as loud as the others, which accents the
        // downbeat in this part too.
        const double gain = b == 0 ? 0.16 : 0.07;
        for (int n : chord)
          helper.tone(tick(b * subdivision) + jitter(), 0.3, midiHz(root + 24 + n), gain, 3);
      }
    }
  }
  return song;
}

}  // namespace tessaly::server::rhythm
