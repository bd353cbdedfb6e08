#pragma once
// Applies a stem's note edits to its audio: pitch shifts, time stretches,
// vibrato and drift re-scaling, muted and deleted notes. Only the spans of
// edited notes change; every other sample is copied bit for bit. Each edited
// span is blended in and out over kRenderCrossfadeSeconds so no click is heard.
//
// Pure computation on the caller's thread (a job worker); may take seconds
// per minute of audio. Not thread-safe per call, but calls are independent.

#include <functional>
#include <string>
#include <vector>

#include "audio/decode/AudioDecoder.h"
#include "core/records/NoteRecord.h"

namespace tessaly::server::render {

inline constexpr double kRenderCrossfadeSeconds = 0.010;

// "advanced": Rubber Band's finer engine with formant preservation (voices);
// "classic": its faster engine. Anything else reads as advanced.
enum class ProcessingMode { advanced, classic };
ProcessingMode processingModeFrom(const std::string& text);

// True when the note asks for a change of its audio: a shift, a time ratio,
// vibrato or drift scale away from neutral, or muted or deleted. X-Ray line
// entries are never rendered.
bool needsRendering(const NoteRecord& note);

// Called with the share of edited notes done (0..1); may throw to cancel.
using RenderProgress = std::function<void(double)>;

// The stem (interleaved, any rate, one or two channels) with the edits of
// `notes` applied. The result has the stem's length, rate and channels.
// A stretched note keeps its start and runs for (end − start) × time_ratio,
// cut where the next note starts or the audio ends; a shortened note leaves
// silence up to its old end. Notes are taken in order of their start.
audio::DecodedAudio renderNoteEdits(const audio::DecodedAudio& stem, const std::vector<NoteRecord>& notes,
                                    ProcessingMode mode, const RenderProgress& progress = {});

}  // namespace tessaly::server::render
