#pragma once
// Polyphonic transcription of a stem as the analysis jobs ask for it: which
// stems get it, and the stem analysis (notes, envelope) made with it. Pure,
// any thread; `progress` may throw to cancel.

#include <memory>
#include <string>

#include "core/util/Result.h"
#include "server/analysis/StemAnalysis.h"
#include "server/ml/PolyphonicModel.h"

namespace tessaly::server::ml {

// The "transcription" field of an analysis request.
enum class TranscriptionMode {
  ByStem,      // absent: polyphonic for the stems that hold chords, when the model is there
  Polyphonic,  // "polyphonic": every pitched stem, the whole upload when it is one stem
  Monophonic,  // "monophonic": one note at a time, as without the model
};

// "", "polyphonic" or "monophonic"; anything else is an error naming the field.
Result<TranscriptionMode> parseTranscriptionMode(const std::string& field);

// The stems that hold chords: "piano", "other", "instrumental" (and their
// numbered copies, "piano2"…).
bool holdsChords(const std::string& stemKey);

// How an analysis job transcribes notes: the model (null when it is not
// installed) and what the request asked for.
struct NoteTranscription {
  std::shared_ptr<const PolyphonicModel> model;
  TranscriptionMode mode = TranscriptionMode::ByStem;
  // Whether `stemKey` is transcribed with the model (never drum stems).
  bool polyphonicFor(const std::string& stemKey) const;
};

// The stem's notes from the model as note records (PolyNotes.h) with its
// RMS envelope, in the shape analyseStem gives.
analysis::StemAnalysis transcribeStem(const PolyphonicModel& model, const audio::DecodedAudio& audio,
                                      const ModelProgress& progress = {});

// The stem analysis `transcription` asks for: the model's or analyseStem's.
analysis::StemAnalysis analyseStemAsAsked(const NoteTranscription& transcription, const std::string& stemKey,
                                          const audio::DecodedAudio& audio,
                                          const ModelProgress& progress = {});

}  // namespace tessaly::server::ml
