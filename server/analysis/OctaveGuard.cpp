#include "server/analysis/OctaveGuard.h"

#include <algorithm>
#include <cmath>

#include "server/analysis/NoteSegmenter.h"
#include "server/analysis/NoteSpectrum.h"
#include "server/analysis/Signal.h"

namespace tessaly::server::analysis {
double octaveCheckedMidi(std::span<const float> samples, int sampleRate, std::int64_t begin, std::int64_t end,
                         double midi, double minMidi, double maxMidi) {
  if (end - begin < sampleRate / 20) return midi;
  const NoteSpectrum spectrum(samples, sampleRate, begin, end);
  const double hz = midiToHz(midi);
  double strongest = 0.0;
  for (int k = 1; k <= 8; ++k) strongest = std::max(strongest, spectrum.peak(k * hz));
  // Next to nothing at f and 2f beside a strong partial higher up: f is no
  // note but the period two notes share (a note's tail ringing under the
  // next a fourth or a fifth away repeats only every three or four of the
  // new note's periods). The note is the lowest multiple that sounds.
  if (spectrum.peak(hz) < 0.1 * strongest && spectrum.peak(2.0 * hz) < 0.1 * strongest) {
    for (int k = 2; k <= 4; ++k) {
      const double moved = midi + 12.0 * std::log2(k);
      if (spectrum.peak(k * hz) >= 0.2 * strongest) return moved <= maxMidi ? moved : midi;
    }
  }
  // Partials at f / 2 and 3f / 2 about as strong as f's first two, and
  // clearly there: the note is f / 2.
  const double below = spectrum.partials(hz, {0.5, 1.5});
  if (midi - 12.0 >= minMidi && below > 0.8 * spectrum.partials(hz, {1.0, 2.0}) && below >= 0.2 * strongest)
    return midi - 12.0;
  // Next to nothing at f and 3f beside 2f and 4f: the note is 2f.
  if (midi + 12.0 <= maxMidi && spectrum.peak(hz) < 0.1 * spectrum.peak(2.0 * hz) &&
      spectrum.partials(hz, {1.0, 3.0}) < 0.15 * spectrum.partials(hz, {2.0, 4.0}))
    return midi + 12.0;
  return midi;
}

void correctTrackOctaves(PitchTrack& track, const MonoSignal& signal, double minMidi, double maxMidi) {
  SegmenterOptions options;
  options.useOnsets = false;
  options.checkOctaves = false;
  const double rate = signal.sampleRate;
  for (const DetectedNote& note : segmentNotes(track, signal, options)) {
    const double checked =
        octaveCheckedMidi(signal.samples, signal.sampleRate, static_cast<std::int64_t>(note.startTime * rate),
                          static_cast<std::int64_t>(note.endTime * rate), note.midi, minMidi, maxMidi);
    if (checked == note.midi) continue;
    for (auto& frame : track.frames)
      if (frame.voiced && frame.time >= note.startTime && frame.time < note.endTime)
        frame.midi += checked - note.midi;
  }
}

}  // namespace tessaly::server::analysis
