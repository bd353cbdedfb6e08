#pragma once
// The note synthesizer: renders detected notes as a plain tone into a mono
// 44.1 kHz buffer, so the detected pitches can be heard apart from the
// recording. Pure functions on copies of their inputs; safe on any thread
// (the app renders on a worker). It never touches the audio engine.
//
// Each note: an ADSR envelope (attack from the note start, release after its
// stretched end), a phase-accumulating oscillator whose pitch follows the
// note's contour or its fixed MIDI pitch, and a one-pole low-pass at four
// times the note frequency scaled by the envelope. Phase and filter start
// from zero for every note; notes add up at 0.25 each.

#include <cstdint>
#include <vector>

#include "core/records/NoteList.h"
#include "core/records/SynthSettings.h"

namespace tessaly::audio {

inline constexpr int kSynthSampleRate = 44100;
inline constexpr double kSynthNoteGain = 0.25;
inline constexpr double kSynthCutoffRatio = 4.0;

// ceil(durationSeconds × 44100) samples (none for a negative duration).
// Deleted and muted notes are skipped; samples outside the buffer are cut.
std::vector<float> renderNotes(const NoteList& notes, const SynthSettings& settings, double durationSeconds);

// The pitch, as a fractional MIDI number, of sample `sampleIndex` of `note`
// whose stretched length is `noteLengthSamples`. With `useXrayContour` and a
// non-empty "contour" (cent offsets spread evenly over the note) the pitch is
// display_midi (else actual_midi, else 60) plus the interpolated contour ×
// vibrato_scale plus cents_shift, in cents; past the end the last value
// holds. Otherwise actual_midi (else the same base) plus cents_shift.
double _pitchForSample(std::int64_t sampleIndex, const NoteRecord& note, std::int64_t noteLengthSamples,
                       const SynthSettings& settings, bool useXrayContour);

// One sample in −1..1 at `phase` radians.
double oscillator(Waveform waveform, double phase);

// Divides every sample by the peak when the peak is above 1.0.
void preventClipping(std::vector<float>& buffer);

// renderNotes, then preventClipping, then encodeWav (wav/WavWriter.h).
std::vector<std::uint8_t> renderNotesToWavBytes(const NoteList& notes, const SynthSettings& settings,
                                                double durationSeconds);

}  // namespace tessaly::audio
