#include "audio/synth/NoteSynth.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "audio/wav/WavWriter.h"

namespace tessaly::audio {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kRate = kSynthSampleRate;

std::optional<double> numberAt(const Json& note, const char* key) {
  if (!note.is_object()) return std::nullopt;
  auto it = note.find(key);
  if (it == note.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Everything the inner loop needs from one note, read from its JSON once.
struct NotePitch {
  double base = 60.0;    // display_midi, else actual_midi, else 60
  double actual = 60.0;  // actual_midi, else base
  double cents = 0.0;
  double vibrato = 1.0;
  std::vector<double> contour;  // cents; empty when not followed

  static NotePitch of(const NoteRecord& note, bool useContour) {
    const Json& json = note.json();
    NotePitch p;
    const auto actualMidi = numberAt(json, "actual_midi");
    p.base = numberAt(json, "display_midi").value_or(actualMidi.value_or(60.0));
    p.actual = actualMidi.value_or(p.base);
    p.cents = numberAt(json, "cents_shift").value_or(0.0);
    p.vibrato = numberAt(json, "vibrato_scale").value_or(1.0);
    if (const Json* contour = useContour ? note.contour() : nullptr; contour && contour->is_array()) {
      p.contour.reserve(contour->size());
      for (const Json& value : *contour) p.contour.push_back(value.is_number() ? value.get<double>() : 0.0);
    }
    return p;
  }

  double at(std::int64_t i, std::int64_t lengthSamples) const {
    if (contour.empty()) return actual + cents / 100.0;
    const auto n = static_cast<std::int64_t>(contour.size());
    const double p = (n >= 2 && lengthSamples > 0) ? static_cast<double>(i) / lengthSamples * (n - 1) : 0.0;
    const std::int64_t j = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(p)), 0, n - 1);
    const std::int64_t j2 = std::clamp<std::int64_t>(j + 1, 0, n - 1);
    const double frac = p - j;
    const double c = contour[static_cast<size_t>(j)] * (1.0 - frac) + contour[static_cast<size_t>(j2)] * frac;
    return base + (c * vibrato + cents) / 100.0;
  }
};

double frequencyOf(double midi) {
  return 440.0 * std::exp2((midi - 69.0) / 12.0);
}

// The envelope at t seconds into a note of stretched length L, tested in the
// order attack, decay, release, sustain.
double envelopeAt(double t, double L, const ADSR& adsr) {
  if (t < adsr.attack) return adsr.attack == 0.0 ? 1.0 : t / adsr.attack;
  if (t < adsr.attack + adsr.decay) {
    const double fraction = adsr.decay == 0.0 ? 1.0 : (t - adsr.attack) / adsr.decay;
    return 1.0 - fraction * (1.0 - adsr.sustain);
  }
  if (t >= L) {
    if (adsr.release <= 0.0) return 0.0;  // no release: silent from the end on
    return std::max(0.0, (1.0 - (t - L) / adsr.release) * adsr.sustain);
  }
  return adsr.sustain;
}

// The note's frequency sample by sample. A contour is followed segment by
// segment: between two contour values the pitch moves linearly, so the
// frequency changes by a constant factor per sample. It is computed exactly at
// the first sample of every segment and multiplied along inside it, which
// keeps it within float rounding of the per-sample formula at a fraction of
// the cost.
class FrequencyTrack {
 public:
  FrequencyTrack(const NotePitch& pitch, std::int64_t lengthSamples) : pitch_(pitch), length_(lengthSamples) {
    const auto n = static_cast<std::int64_t>(pitch.contour.size());
    segments_ = (n >= 2 && lengthSamples > 0) ? n - 1 : 0;
    if (segments_ == 0) frequency_ = frequencyOf(pitch.at(0, lengthSamples));
  }

  // Called with i = first, first + 1, ... in order.
  double at(std::int64_t i) {
    if (segments_ == 0) return frequency_;
    if (i >= segmentEnd_ || i != next_)
      startSegment(i);
    else
      frequency_ *= factor_;
    next_ = i + 1;
    return frequency_;
  }

 private:
  void startSegment(std::int64_t i) {
    frequency_ = frequencyOf(pitch_.at(i, length_));
    // Segment j covers the samples whose position p = i / Ls × (N − 1) has floor j.
    const auto j = static_cast<std::int64_t>(std::floor(static_cast<double>(i) / length_ * segments_));
    if (j >= segments_) {  // past the last value: the pitch holds
      factor_ = 1.0;
      segmentEnd_ = INT64_MAX;
      return;
    }
    const double slopeCents =
        (pitch_.contour[static_cast<size_t>(j + 1)] - pitch_.contour[static_cast<size_t>(j)]) *
        pitch_.vibrato * segments_ / static_cast<double>(length_);
    factor_ = std::exp2(slopeCents / 1200.0);
    // The first sample of the next segment, found from the same expression
    // the pitch uses so that the two never disagree.
    std::int64_t end = (j + 1) * length_ / segments_;
    while (end > i && std::floor(static_cast<double>(end - 1) / length_ * segments_) >= j + 1) --end;
    while (std::floor(static_cast<double>(end) / length_ * segments_) < j + 1) ++end;
    segmentEnd_ = end;
  }

  const NotePitch& pitch_;
  const std::int64_t length_;
  std::int64_t segments_ = 0;
  std::int64_t segmentEnd_ = 0;
  std::int64_t next_ = -1;
  double frequency_ = 0.0;
  double factor_ = 1.0;
};

void renderNote(const NoteRecord& note, const SynthSettings& settings, std::vector<float>& buffer) {
  const Json& json = note.json();
  const double start = numberAt(json, "start_time").value_or(0.0);
  const double end = numberAt(json, "end_time").value_or(start);
  const double ratio = numberAt(json, "time_ratio").value_or(1.0);
  const std::int64_t s0 = std::llround(start * kRate);
  const double L = (end - start) * ratio;
  const std::int64_t Ls = std::llround(L * kRate);
  const std::int64_t n = std::llround((L + settings.adsr.release) * kRate);
  if (n < 1) return;

  const NotePitch pitch = NotePitch::of(note, settings.useXrayContour);
  FrequencyTrack frequency(pitch, Ls);
  const auto size = static_cast<std::int64_t>(buffer.size());
  // Only the samples inside the buffer matter; the others are skipped anyway.
  const std::int64_t first = std::max<std::int64_t>(0, -s0);
  const std::int64_t last = std::min<std::int64_t>(n, size - s0);
  double phase = 0.0;
  double y = 0.0;
  for (std::int64_t i = first; i < last; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double e = envelopeAt(t, L, settings.adsr);
    if (e <= 0.0) continue;
    const double f = frequency.at(i);
    phase += kTwoPi * f / kRate;
    if (phase > kTwoPi) phase -= kTwoPi;
    const double x = oscillator(settings.waveform, phase);
    const double w = kTwoPi * f * kSynthCutoffRatio * e;
    y = y + (w / (w + kRate)) * (x * e - y);
    float& out = buffer[static_cast<size_t>(s0 + i)];
    out = static_cast<float>(out + y * kSynthNoteGain);
  }
}

}  // namespace

double oscillator(Waveform waveform, double phase) {
  switch (waveform) {
    case Waveform::sine:
      return std::sin(phase);
    case Waveform::square:
      return std::sin(phase) >= 0.0 ? 1.0 : -1.0;
    case Waveform::triangle:
      return std::asin(std::sin(phase)) * 2.0 / std::numbers::pi;
    case Waveform::saw: {
      const double u = phase / kTwoPi;
      return 2.0 * (u - std::floor(u)) - 1.0;
    }
  }
  return 0.0;
}

double _pitchForSample(std::int64_t sampleIndex, const NoteRecord& note, std::int64_t noteLengthSamples,
                       const SynthSettings&, bool useXrayContour) {
  return NotePitch::of(note, useXrayContour).at(sampleIndex, noteLengthSamples);
}

std::vector<float> renderNotes(const NoteList& notes, const SynthSettings& settings, double durationSeconds) {
  const double samples = std::ceil(durationSeconds * kRate);
  std::vector<float> buffer(samples > 0 ? static_cast<size_t>(samples) : 0, 0.f);
  for (const NoteRecord& note : notes) {
    if (note.isDeleted() || note.isMuted()) continue;
    renderNote(note, settings, buffer);
  }
  return buffer;
}

void preventClipping(std::vector<float>& buffer) {
  float peak = 0.f;
  for (float sample : buffer) peak = std::max(peak, std::fabs(sample));
  if (peak <= 1.f) return;
  for (float& sample : buffer) sample /= peak;
}

std::vector<std::uint8_t> renderNotesToWavBytes(const NoteList& notes, const SynthSettings& settings,
                                                double durationSeconds) {
  auto buffer = renderNotes(notes, settings, durationSeconds);
  preventClipping(buffer);
  return encodeWav(buffer);
}

}  // namespace tessaly::audio
