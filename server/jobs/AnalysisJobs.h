#pragma once
// The work behind each analysis job, run on a JobPool worker. Each function
// takes the job from "running" to "complete" with its result, or to "error"
// with a readable message; none throws. `cancelled` is polled between steps.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/decode/AudioDecoder.h"
#include "server/analysis/PitchTracker.h"
#include "server/jobs/AnalysisStore.h"
#include "server/ml/PolyTranscription.h"

namespace tessaly::server {

struct JobContext {
  AnalysisStore& store;
  std::string jobId;
  std::function<bool()> cancelled;
};

// A failure the user is told about as it is: its text becomes the job's
// message, so it names what failed without the server's paths.
struct JobFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Thrown by a job's work when `cancelled` says the server is stopping.
struct JobCancelled : std::exception {};

// Maps a step's own 0..1 progress into the job's `from`..`to` percent with
// `message`; throws JobCancelled once the server is stopping.
analysis::ProgressCallback stepProgress(const JobContext& job, int from, int to, const std::string& message);

// Decodes an upload at the stem rate; a JobFailure naming it as `what` when
// it cannot be read.
audio::DecodedAudio decodeOrFail(const std::filesystem::path& path, const std::string& what);

// Marks the job running with `startMessage`, runs `body` and completes the
// job with the JSON text it returns. A JobFailure fails the job with its
// text; any other exception is logged in full and fails the job with a
// general message after `kind` ("Analysis", "Rendering"), since its text
// may hold internal detail. Never throws.
void runGuarded(const JobContext& job, const std::string& startMessage, const std::string& kind,
                const std::function<std::string()>& body);

// An upload: a single stem analysed as it is, or a mix separated into the
// wanted stems (instruments_json), each encoded and analysed; notes are
// transcribed as `transcription` says (PolyTranscription.h).
void runUploadAnalysis(const JobContext& job, const TaskRecord& task,
                       const std::vector<std::string>& instruments,
                       const ml::NoteTranscription& transcription = {});
// One more stem separated from the task's upload.
void runStemGeneration(const JobContext& job, const TaskRecord& task, const std::string& stemKey,
                       const ml::NoteTranscription& transcription = {});
// Pitch detail for the notes of `manifest` from the stem's audio.
void runXray(const JobContext& job, const TaskRecord& task, const std::string& stemKey,
             const nlohmann::ordered_json& manifest);

}  // namespace tessaly::server
