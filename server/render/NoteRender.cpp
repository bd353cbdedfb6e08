/*
 * Rebuilds the edited notes of a stem and lays them over a copy of it. renderNoteEdits sorts the
 * notes, works out the output span of each edited one, has editedNote produce exactly that many
 * frames and passes them to blendIn. editedNote reads the untouched stem while blendIn writes to
 * the copy, so one note's edit never becomes the source of another's. Inside editedNote the
 * contour is reshaped first, then pitch and length are changed, then the piece is fitted to its
 * span.
 */
#include "server/render/NoteRender.h"

#include <algorithm>
#include <cmath>

#include "server/render/ContourRetarget.h"
#include "server/render/PitchShifter.h"

namespace tessaly::server::render {
namespace {

// Stretch factors beyond these are taken as these.
constexpr double kMinTimeRatio = 0.25, kMaxTimeRatio = 4.0;

// The tolerance absorbs rounding in computed ratios. needsRendering and editedNote share this
// test, so they agree on what counts as unchanged.
bool isNeutral(double value) {
  return std::abs(value - 1.0) < 1e-9;
}

// Both the span and the stretch must use this limited value; with the raw ratio in one of them,
// the piece and its place would differ in length. A ratio of 6 counts as 4, and one that is not
// finite as 1.
double timeRatioOf(const NoteRecord& note) {
  const double ratio = note.timeRatio();
  return std::isfinite(ratio) ? std::clamp(ratio, kMinTimeRatio, kMaxTimeRatio) : 1.0;
}

// Clamping to [0, total] keeps every span inside the stem, which the unchecked sample accesses
// further on rely on.
std::int64_t frameAt(double seconds, int sampleRate, std::int64_t total) {
  if (!std::isfinite(seconds)) return 0;
  return std::clamp<std::int64_t>(std::llround(seconds * sampleRate), 0, total);
}

// Where one edited note writes: [begin, end) of the output.
struct Span {
  // The same frame marks the note's start in the input and in the output, as edits never move a
  // start.
  std::int64_t begin = 0;
  std::int64_t noteFrames = 0;  // the note's own length in the input
  std::int64_t end = 0;
};

// The note's audio after its edits, `span.end − span.begin` frames.
std::vector<float> editedNote(const audio::DecodedAudio& stem, const NoteRecord& note, const Span& span,
                              ProcessingMode mode) {
  const std::int64_t outFrames = span.end - span.begin;
  const auto channels = static_cast<std::size_t>(stem.channels);
  // The zeroed vector is silence over the span; blendIn still fades into and out of it.
  if (note.isMuted() || note.isDeleted())
    return std::vector<float>(static_cast<std::size_t>(outFrames) * channels);

  std::vector<float> piece;
  if (!isNeutral(note.vibratoScale()) || !isNeutral(note.driftScale())) {
    const PitchCorrection correction =
        contourCorrection(stem, span.begin, span.noteFrames, note.vibratoScale(), note.driftScale());
    // varispeed returns as many frames as it was asked for, so the stretch below starts from the
    // note's original length on either branch.
    piece = varispeed(stem, span.begin, span.noteFrames, correction);
  } else {
    const auto from = stem.samples.begin() + static_cast<std::ptrdiff_t>(span.begin * stem.channels);
    piece.assign(from, from + static_cast<std::ptrdiff_t>(span.noteFrames * stem.channels));
  }

  // Two semitones up and -30 cents make 170 cents, a frequency ratio of about 1.103.
  const double cents = 100.0 * note.semitoneShift() + note.centsShift();
  const double ratio = timeRatioOf(note);
  const auto stretchedFrames =
      static_cast<std::int64_t>(std::llround(static_cast<double>(span.noteFrames) * ratio));
  // A note with no change of pitch or length bypasses the stretcher, so it is not processed
  // needlessly.
  if (cents != 0.0 || !isNeutral(ratio)) {
    const ShiftRequest request{std::exp2(cents / 1200.0), ratio, mode};
    piece = shiftAndStretch(piece, stem.channels, stem.sampleRate, request, stretchedFrames);
  }
  // A shortened note ends in a fade and leaves silence up to its old end.
  const auto kept = static_cast<std::size_t>(std::min(stretchedFrames, outFrames));
  const auto fade =
      std::min<std::size_t>(kept, static_cast<std::size_t>(kRenderCrossfadeSeconds * stem.sampleRate));
  // The last factor is exactly 0, so the sound meets the silence without a step. At 48 kHz the
  // fade covers 480 frames, from 479/480 down to 0. A piece that fills its span needs none, as
  // blendIn fades its end.
  if (static_cast<std::int64_t>(kept) < outFrames)
    for (std::size_t i = 0; i < fade; ++i)
      for (std::size_t c = 0; c < channels; ++c)
        piece[(kept - fade + i) * channels + c] *=
            1.0f - static_cast<float>(i + 1) / static_cast<float>(fade);
  // Cuts a stretched piece that the next note stops, or pads a shortened one with zeros, so
  // blendIn can index the whole span.
  piece.resize(static_cast<std::size_t>(outFrames) * channels, 0.f);
  return piece;
}

// Writes `piece` over [span.begin, span.end) of `out`, blending from what is
// there over the first crossfade and back to it over the last.
void blendIn(audio::DecodedAudio& out, const Span& span, const std::vector<float>& piece) {
  const auto channels = static_cast<std::size_t>(out.channels);
  const std::int64_t length = span.end - span.begin;
  // Half the length is the most a fade may take, so the two fades never overlap. Four frames give
  // a fade of 2 and weights 1/3, 2/3, 2/3, 1/3; a single frame gets no fade and is replaced
  // outright.
  const std::int64_t fade =
      std::min<std::int64_t>(length / 2, std::llround(kRenderCrossfadeSeconds * out.sampleRate));
  for (std::int64_t i = 0; i < length; ++i) {
    double weight = 1.0;  // of the edited audio
    if (i < fade) weight = static_cast<double>(i + 1) / static_cast<double>(fade + 1);
    if (i >= length - fade)
      weight = std::min(weight, static_cast<double>(length - i) / static_cast<double>(fade + 1));
    for (std::size_t c = 0; c < channels; ++c) {
      float& sample = out.samples[static_cast<std::size_t>(span.begin + i) * channels + c];
      const float edited = piece[static_cast<std::size_t>(i) * channels + c];
      sample = static_cast<float>(sample * (1.0 - weight) + edited * weight);
    }
  }
}

// Dropping the X-Ray lines here also keeps them from limiting how far a stretched note may run.
// The stable sort leaves notes with equal starts in the order given.
std::vector<NoteRecord> playableInStartOrder(const std::vector<NoteRecord>& notes) {
  std::vector<NoteRecord> playable;
  for (const auto& note : notes)
    if (note.type() != NoteType::xrayLine) playable.push_back(note);
  std::stable_sort(playable.begin(), playable.end(),
                   [](const NoteRecord& a, const NoteRecord& b) { return a.startTime() < b.startTime(); });
  return playable;
}

}  // namespace

ProcessingMode processingModeFrom(const std::string& text) {
  return text == "classic" ? ProcessingMode::classic : ProcessingMode::advanced;
}

bool needsRendering(const NoteRecord& note) {
  if (note.type() == NoteType::xrayLine) return false;
  return note.isMuted() || note.isDeleted() || note.semitoneShift() != 0 || note.centsShift() != 0 ||
         !isNeutral(note.timeRatio()) || !isNeutral(note.vibratoScale()) || !isNeutral(note.driftScale());
}

audio::DecodedAudio renderNoteEdits(const audio::DecodedAudio& stem, const std::vector<NoteRecord>& notes,
                                    ProcessingMode mode, const RenderProgress& progress) {
  audio::DecodedAudio out = stem;
  if (stem.channels < 1 || stem.sampleRate <= 0) return out;
  const std::int64_t total = stem.frames();
  const std::vector<NoteRecord> playable = playableInStartOrder(notes);
  const auto edited = std::count_if(playable.begin(), playable.end(), needsRendering);
  std::ptrdiff_t done = 0;
  for (std::size_t i = 0; i < playable.size(); ++i) {
    const NoteRecord& note = playable[i];
    if (!needsRendering(note)) continue;
    Span span;
    span.begin = frameAt(note.startTime(), stem.sampleRate, total);
    span.noteFrames = frameAt(note.endTime(), stem.sampleRate, total) - span.begin;
    if (span.noteFrames <= 0) continue;
    // A longer note runs on over what follows it, up to the next note.
    std::int64_t limit = total;
    // Unedited notes count as a limit too. Notes starting on the same frame are passed over, since
    // they would leave no room to stretch.
    for (std::size_t j = i + 1; j < playable.size(); ++j) {
      const std::int64_t next = frameAt(playable[j].startTime(), stem.sampleRate, total);
      if (next > span.begin) {
        limit = next;
        break;
      }
    }
    const auto stretched =
        static_cast<std::int64_t>(std::llround(static_cast<double>(span.noteFrames) * timeRatioOf(note)));
    // Stretching 48000 frames by 1.5 from frame 0 wants 72000; a next note at 60000 cuts it there.
    // If that note starts at 40000, inside this one, the end stays at 48000. With ratio 0.5 the
    // end is 48000 as well, so the old tail is overwritten.
    span.end = std::min(std::max(span.begin + span.noteFrames, span.begin + stretched),
                        std::max(limit, span.begin + span.noteFrames));
    blendIn(out, span, editedNote(stem, note, span, mode));
    // An exception from the callback leaves through here; the partly edited copy is dropped and
    // the caller's stem is unchanged.
    if (progress) progress(static_cast<double>(++done) / static_cast<double>(edited));
  }
  return out;
}

}  // namespace tessaly::server::render
