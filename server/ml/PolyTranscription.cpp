/*
 * Chooses for each stem between the polyphonic model and analyseStem, and runs the choice.
 * analyseStemAsAsked dereferences the model only after polyphonicFor has returned true, which it
 * does only for a non-null model; keep that order.
 */
#include "server/ml/PolyTranscription.h"

#include "server/analysis/Signal.h"
#include "server/ml/PolyNotes.h"

namespace tessaly::server::ml {

Result<TranscriptionMode> parseTranscriptionMode(const std::string& field) {
  if (field.empty()) return TranscriptionMode::ByStem;
  if (field == "polyphonic") return TranscriptionMode::Polyphonic;
  if (field == "monophonic") return TranscriptionMode::Monophonic;
  return Error{"\"transcription\" must be \"polyphonic\" or \"monophonic\"."};
}

bool holdsChords(const std::string& stemKey) {
  for (const char* key : {"piano", "other", "instrumental"}) {
    const std::string name = key;
    if (stemKey.rfind(name, 0) != 0) continue;
    // What follows the name must be empty or all digits: "piano" and "piano2" pass, while
    // "pianola" leaves "la" and does not.
    const std::string rest = stemKey.substr(name.size());
    if (rest.find_first_not_of("0123456789") == std::string::npos) return true;
  }
  return false;
}

bool NoteTranscription::polyphonicFor(const std::string& stemKey) const {
  // Tested before the mode, so even an explicit polyphonic request goes to analyseStem when there
  // is no model or the stem is drums.
  if (!model || analysis::isDrumStem(stemKey)) return false;
  switch (mode) {
    case TranscriptionMode::Polyphonic:
      return true;
    case TranscriptionMode::Monophonic:
      return false;
    case TranscriptionMode::ByStem:
      return holdsChords(stemKey);
  }
  return false;
}

analysis::StemAnalysis transcribeStem(const PolyphonicModel& model, const audio::DecodedAudio& audio,
                                      const ModelProgress& progress) {
  static_assert(analysis::kAnalysisRate == kModelRate);
  const analysis::MonoSignal mono = analysis::mixDownTo(audio, kModelRate);
  analysis::StemAnalysis result;
  result.duration = mono.duration();
  result.envelope = analysis::rmsEnvelope(mono, 10);
  const Posteriorgrams output = model.infer(mono.samples, progress);
  // The notes hold frame indices into `output`, so the records must be made from the same object.
  // The note options are the defaults.
  result.notes = noteRecords(createNotes(output), output);
  return result;
}

analysis::StemAnalysis analyseStemAsAsked(const NoteTranscription& transcription, const std::string& stemKey,
                                          const audio::DecodedAudio& audio, const ModelProgress& progress) {
  if (transcription.polyphonicFor(stemKey)) return transcribeStem(*transcription.model, audio, progress);
  return analysis::analyseStem(stemKey, audio, progress);
}

}  // namespace tessaly::server::ml
