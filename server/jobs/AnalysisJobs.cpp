/*
 * Carries out analysis jobs: decodes audio, separates it into stems where needed, stores and
 * transcribes each stem, and returns the result as JSON text. The run functions pass their steps
 * as a body to runGuarded, which moves the job through its states and turns failures into a
 * recorded message. Steps report through stepProgress, which also notices a stop request, so
 * cancellation travels as an exception from a progress call up to runGuarded.
 */
#include "server/jobs/AnalysisJobs.h"

#include <algorithm>
#include <set>

#include "server/analysis/OggWriter.h"
#include "server/analysis/Separator.h"
#include "server/analysis/Signal.h"
#include "server/analysis/StemAnalysis.h"
#include "server/analysis/XRay.h"
#include "server/http/Log.h"
#include "server/ml/PolyTranscription.h"

namespace tessaly::server {
namespace {

namespace an = analysis;

// Keeps only what the result JSON needs; the stem's audio is already stored when one of these is
// made.
struct AnalysedStem {
  std::string key;
  an::StemAnalysis analysis;
};

AnalysedStem encodeAndAnalyse(const JobContext& job, const TaskRecord& task, const std::string& key,
                              const audio::DecodedAudio& audio, int from, int to,
                              const ml::NoteTranscription& transcription) {
  const std::string label = key;
  job.store.reportProgress(job.jobId, from, "Encoding " + label + "...");
  // A stem that cannot be stored ends the whole job, so no result lists a stem whose write failed.
  if (auto written = an::writeOggVorbis(job.store.stemFile(task.id, key), audio); !written)
    throw JobFailure("Could not store the " + label + " stem: " + written.error());
  // Encoding takes the first fifth of the range and note extraction the rest: 10 to 98 gives 10 +
  // 88 / 5 = 27.
  const int middle = from + (to - from) / 5;
  AnalysedStem stem{
      key, ml::analyseStemAsAsked(transcription, key, audio,
                                  stepProgress(job, middle, to, "Extracting notes of " + label + "..."))};
  return stem;
}

nlohmann::ordered_json stemAnalysisResult(const std::vector<AnalysedStem>& stems, const std::string& notesKey,
                                          double duration) {
  nlohmann::ordered_json result;
  // The containers are created up front, so a result without stems still holds empty lists and
  // objects instead of lacking the keys. "notes" also stays an empty list when no stem matches
  // `notesKey`.
  result["valid_stems"] = nlohmann::ordered_json::array();
  result["all_stems_notes"] = nlohmann::ordered_json::object();
  result["notes"] = nlohmann::ordered_json::array();
  result["stem_rms_data"] = nlohmann::ordered_json::object();
  for (const auto& stem : stems) {
    result["valid_stems"].push_back(stem.key);
    result["all_stems_notes"][stem.key] = stem.analysis.notes;
    result["stem_rms_data"][stem.key] = stem.analysis.envelope;
    if (stem.key == notesKey) result["notes"] = stem.analysis.notes;
  }
  result["duration"] = duration;
  // What else may be asked for, so a client offers only stems that can come.
  result["producible_stems"] = an::separableStems();
  return result;
}

// The stem whose notes a mix result names first: the first that is not the
// instrumental bed, as the workstation picks it for editing.
std::string leadingStem(const std::vector<AnalysedStem>& stems) {
  for (const auto& stem : stems)
    if (stem.key != "instrumental") return stem.key;
  // An instrumental that stands alone leads after all.
  return stems.empty() ? std::string() : stems.front().key;
}

// Separation reports 10 to 45 percent, then the stems share the next 50 equally. Results follow
// the order of `keys`, which leadingStem relies on; the set only tells the separator what is
// wanted.
std::vector<AnalysedStem> separateAndAnalyse(const JobContext& job, const TaskRecord& task,
                                             const audio::DecodedAudio& mix,
                                             const std::vector<std::string>& keys,
                                             const ml::NoteTranscription& transcription) {
  const std::set<std::string> wanted(keys.begin(), keys.end());
  auto separated = an::separateMix(mix, wanted, stepProgress(job, 10, 45, "Separating stems..."));
  std::vector<AnalysedStem> stems;
  // Integer division rounds down, so the total never passes 95: three stems get 16 each, starting
  // at 45, 61 and 77 and ending at 93. The test for no keys avoids a division by zero.
  const int share = keys.empty() ? 0 : 50 / static_cast<int>(keys.size());
  int from = 45;
  for (const auto& key : keys) {
    // Each key must appear once in `keys`, since its audio is erased right after this step.
    stems.push_back(encodeAndAnalyse(job, task, key, separated.at(key), from, from + share, transcription));
    separated.erase(key);  // free each stem once it is stored
    from += share;
  }
  return stems;
}

// Invalid UTF-8 is replaced instead of raising an exception, so one bad byte in a text does not
// lose a finished analysis.
std::string dump(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Maps a step's own 0..1 progress into the job's `from`..`to` percent.
analysis::ProgressCallback stepProgress(const JobContext& job, int from, int to, const std::string& message) {
  // `job` is held by reference, so the callback must not outlive the JobContext. `last` starts at
  // -1 so that the first percent is reported even when it is 0.
  return [&job, from, to, message, last = -1](double share) mutable {
    // Comes before the test for a repeated percent, so a stop is noticed even when progress has
    // not moved.
    if (job.cancelled()) throw JobCancelled{};
    // With 10 to 45, a share of 0.5 gives 10 + 17 = 27; shares outside 0..1 stay within the range.
    const int percent = from + static_cast<int>((to - from) * std::clamp(share, 0.0, 1.0));
    // Steps may call far more often than the percent changes; repeats skip the store.
    if (percent == last) return;
    last = percent;
    job.store.reportProgress(job.jobId, percent, message);
  };
}

// `what` names the file in the job's message (never its path).
audio::DecodedAudio decodeOrFail(const std::filesystem::path& path, const std::string& what) {
  auto decoded = analysis::decodeUpload(path.string(), what);
  if (!decoded) throw JobFailure(decoded.error());
  return std::move(decoded).value();
}

void runGuarded(const JobContext& job, const std::string& startMessage, const std::string& kind,
                const std::function<std::string()>& body) {
  // JobCancelled and JobFailure derive from std::exception, so their handlers must stand before
  // the general one, or a readable failure would be replaced by the general message.
  try {
    job.store.markRunning(job.jobId, startMessage);
    // The body runs first, as the argument, so the job completes only if it returned. An exception
    // from `complete` itself reaches the same handlers.
    job.store.complete(job.jobId, body());
  } catch (const JobCancelled&) {
    // The server is stopping: the next start marks the job failed.
  } catch (const JobFailure& failure) {
    // The handlers beside this one do not catch what is thrown inside it, so recording the failure
    // needs its own try.
    try {
      job.store.fail(job.jobId, failure.what());
    } catch (const std::exception& e) {
      logError(kind + " job " + job.jobId + " could not record its failure: " + e.what());
    }
  } catch (const std::exception& e) {
    // Library and file system errors name files and statements: the log keeps them.
    logError(kind + " job " + job.jobId + " failed: " + e.what());
    // The real error is already logged, so a second failure here is dropped to keep it from
    // leaving the worker's task.
    try {
      job.store.fail(job.jobId, kind + " failed because of an error on the server.");
    } catch (...) {
    }
  }
}

void runUploadAnalysis(const JobContext& job, const TaskRecord& task,
                       const std::vector<std::string>& instruments,
                       const ml::NoteTranscription& transcription) {
  runGuarded(job, "Decoding audio...", "Analysis", [&] {
    const audio::DecodedAudio audio = decodeOrFail(job.store.sourceFile(task.id), "The uploaded file");
    // Length in seconds; the cast avoids integer division, so 66150 frames at 44100 Hz give 1.5.
    const double duration = static_cast<double>(audio.frames()) / audio.sampleRate;
    if (task.uploadType == "stem") {
      // An uploaded stem needs no separation, so this one stem gets the whole range from 10 to 98.
      std::vector<AnalysedStem> stems{
          encodeAndAnalyse(job, task, task.stemTarget, audio, 10, 98, transcription)};
      return dump(stemAnalysisResult(stems, task.stemTarget, duration));
    }
    const auto stems = separateAndAnalyse(job, task, audio, an::stemsToSeparate(instruments), transcription);
    return dump(stemAnalysisResult(stems, leadingStem(stems), duration));
  });
}

void runStemGeneration(const JobContext& job, const TaskRecord& task, const std::string& stemKey,
                       const ml::NoteTranscription& transcription) {
  runGuarded(job, "Isolating " + stemKey + "...", "Analysis", [&] {
    const audio::DecodedAudio audio = decodeOrFail(job.store.sourceFile(task.id), "The uploaded file");
    const double duration = static_cast<double>(audio.frames()) / audio.sampleRate;
    const std::vector<std::string> requested{stemKey};
    const auto stems = separateAndAnalyse(job, task, audio, an::stemsToSeparate(requested), transcription);
    // The requested stem supplies "notes" here, not the pick of leadingStem, and the result covers
    // only stems made by this job.
    return dump(stemAnalysisResult(stems, stemKey, duration));
  });
}

void runXray(const JobContext& job, const TaskRecord& task, const std::string& stemKey,
             const nlohmann::ordered_json& manifest) {
  runGuarded(job, "Processing X-Ray...", "X-Ray", [&] {
    // Reads the stored stem instead of the upload, so an earlier job must have written that file.
    const audio::DecodedAudio audio =
        decodeOrFail(job.store.stemFile(task.id, stemKey), "The " + stemKey + " stem");
    const an::PitchTrack track =
        an::trackStemPitch(audio, stemKey, stepProgress(job, 5, 95, "Tracking pitch of " + stemKey + "..."));
    const an::XRayResult xray = an::xrayNotes(manifest, track);
    nlohmann::ordered_json result;
    result["notes"] = xray.notes;
    result["continuous_xray"] = xray.continuousXray;
    return dump(result);
  });
}

}  // namespace tessaly::server
