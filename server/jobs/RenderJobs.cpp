/*
 * Turns a render request into one stored audio file. runRender drives a RenderRun, which either
 * applies note edits to a single stem or mixes the stems into a master, depending on whether the
 * render data names a solo stem; both paths end in the same encoding step and JSON result. Bad
 * input is reported by throwing JobFailure from the helper that meets it, and cancellation by
 * throwing JobCancelled from report(). The upload folder is needed until the run ends, so it is
 * removed last.
 */
#include "server/jobs/RenderJobs.h"

#include <algorithm>
#include <optional>

#include "core/records/ChannelState.h"
#include "server/analysis/Signal.h"
#include "server/render/AudioExport.h"
#include "server/render/MasterMix.h"
#include "server/render/NoteRender.h"

namespace tessaly::server {
namespace {

namespace an = analysis;

constexpr const char* kRenderedSuffix = "_rendered";

// The key must be longer than the suffix, so a bare "_rendered" counts as a plain key and plainKey
// does not cut it down to nothing. For "vocals_rendered" the comparison starts at 15 - 9 = 6 and
// matches, which leaves "vocals".
bool isRenderedKey(const std::string& key) {
  const std::string suffix = kRenderedSuffix;
  return key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string plainKey(const std::string& key) {
  return isRenderedKey(key) ? key.substr(0, key.size() - std::string(kRenderedSuffix).size()) : key;
}

audio::DecodedAudio decodeStem(const std::filesystem::path& path, const std::string& key) {
  auto decoded = an::decodeUpload(path.string(), "The audio of stem \"" + key + "\"");
  if (!decoded) throw JobFailure(decoded.error());
  return std::move(decoded).value();
}

// A missing or null entry gives an empty map, but one invalid track state fails the whole render
// rather than being skipped.
std::map<std::string, ChannelState> mixerStates(const Json& document) {
  std::map<std::string, ChannelState> states;
  const auto found = document.find("mixer_state");
  if (found == document.end() || found->is_null()) return states;
  if (!found->is_object()) throw JobFailure("\"mixer_state\" must be an object of track states.");
  for (const auto& [key, value] : found->items()) {
    auto state = channelStateFromJson(value);
    if (!state) throw JobFailure("The mixer state of \"" + key + "\" is invalid: " + state.error());
    states[key] = std::move(state).value();
  }
  return states;
}

std::vector<NoteRecord> notesFrom(const Json& list, const std::string& what) {
  std::vector<NoteRecord> notes;
  if (list.is_null()) return notes;
  if (!list.is_array()) throw JobFailure(what + " must be a list of notes.");
  for (const auto& note : list) notes.emplace_back(note);
  return notes;
}

std::vector<NoteRecord> editsOf(const Json& document) {
  const auto found = document.find("edits");
  if (found == document.end()) return {};
  return notesFrom(*found, "\"edits\"");
}

// Each stem's notes of a master export ("all_stems_notes"), by stem key.
std::map<std::string, std::vector<NoteRecord>> allStemsNotesOf(const Json& document) {
  std::map<std::string, std::vector<NoteRecord>> notes;
  const auto found = document.find("all_stems_notes");
  if (found == document.end() || found->is_null()) return notes;
  if (!found->is_object()) throw JobFailure("\"all_stems_notes\" must be an object of note lists.");
  for (const auto& [key, list] : found->items()) notes[key] = notesFrom(list, "The notes of \"" + key + "\"");
  return notes;
}

// Holds references only, so the job, task and request must outlive it; runRender creates and
// finishes it within one expression.
class RenderRun {
 public:
  RenderRun(const JobContext& job, const TaskRecord& task, const RenderRequest& request)
      : job_(job), task_(task), request_(request) {}

  // The format is checked first so that an unsupported one fails before any audio is decoded.
  std::string run() {
    const auto format = render::exportFormat(request_.format);
    if (!format)
      throw JobFailure("Unsupported export format \"" + request_.format + "\": use wav, flac, mp3 or opus.");
    const auto solo = request_.renderData.find("solo_stem");
    const bool stemRender = solo != request_.renderData.end() && !solo->is_null();
    if (stemRender && !solo->is_string()) throw JobFailure("\"solo_stem\" must name a stem.");
    const audio::DecodedAudio rendered = stemRender ? renderStem(solo->get<std::string>()) : mixAll();
    // Lies above the 90 that renderStem can reach and the 70 of mixAll, so progress keeps rising.
    report(92, "Encoding " + format->name + "...");
    const auto path = renderedFile(job_.store, task_.id, job_.jobId, format->extension);
    std::filesystem::create_directories(path.parent_path());
    if (auto written = render::writeExport(path, rendered, *format); !written)
      throw JobFailure("The rendered audio could not be stored: " + written.error());
    Json result;
    result["file_id"] = job_.jobId;
    result["format"] = format->name;
    // The replace handler substitutes invalid UTF-8, where the default one would throw.
    return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

 private:
  // Doubles as the cancellation point, so long work has to report regularly to stop early.
  void report(int percent, const std::string& message) {
    if (job_.cancelled()) throw JobCancelled{};
    job_.store.reportProgress(job_.jobId, percent, message);
  }

  // The stem as it was analysed: the plain upload (a "_rendered" part already
  // carries earlier edits, which the notes would apply twice), else the
  // task's own copy of the stem.
  audio::DecodedAudio renderStem(const std::string& key) {
    // Checked before the key becomes part of a file path in stemFile.
    if (!isSafeStemKey(key)) throw JobFailure("\"solo_stem\" must name a stem.");
    const auto uploaded = request_.stemFiles.find(key);
    std::filesystem::path path =
        uploaded != request_.stemFiles.end() ? uploaded->second : job_.store.stemFile(task_.id, key);
    if (!std::filesystem::exists(path)) throw JobFailure("No audio was sent for stem \"" + key + "\".");
    report(5, "Decoding " + key + "...");
    const audio::DecodedAudio stem = decodeStem(path, key);
    const std::vector<NoteRecord> notes = editsOf(request_.renderData);
    report(15, "Rendering edits of " + key + "...");
    // Maps the share done onto 15 to 90 percent: a share of 0.5 gives 15 + 37 = 52, as the cast
    // drops the fraction.
    return render::renderNoteEdits(stem, notes, processingMode(), [this, &key](double share) {
      report(15 + static_cast<int>(75 * share), "Rendering edits of " + key + "...");
    });
  }

  render::ProcessingMode processingMode() const {
    const auto text = request_.renderData.value("processing_mode", Json("advanced"));
    return render::processingModeFrom(text.is_string() ? text.get<std::string>() : "");
  }

  // Every stem of the session mixed with the mixer state. A stem whose notes
  // carry edits is rendered afresh from its plain audio, so edits not yet
  // heard are in the master too (a rendered version holds the same edits and
  // would give the same audio); otherwise its rendered version is preferred.
  // A stem the workstation holds only in memory is taken from the task.
  audio::DecodedAudio mixAll() {
    const auto states = mixerStates(request_.renderData);
    const auto notes = allStemsNotesOf(request_.renderData);
    std::map<std::string, StemSources> sources;
    for (const auto& [key, path] : request_.stemFiles) {
      // Skips both "master" and "master_rendered", which would otherwise be mixed in as one more
      // stem.
      if (plainKey(key) == "master") continue;
      (isRenderedKey(key) ? sources[plainKey(key)].rendered : sources[key].plain) = path;
    }
    // Looks in the task's folder for stems that have notes but no plain upload. sources[key]
    // inserts an empty entry even when no stored file turns up, which the erase below removes.
    for (const auto& [key, list] : notes) {
      if (!isSafeStemKey(key) || key == "master" || sources[key].plain) continue;
      if (const auto stored = job_.store.stemFile(task_.id, key); std::filesystem::exists(stored))
        sources[key].plain = stored;
    }
    std::erase_if(sources, [](const auto& entry) { return !entry.second.plain && !entry.second.rendered; });
    if (sources.empty()) throw JobFailure("No stem audio was sent to mix.");

    std::map<std::string, audio::DecodedAudio> stems;
    int done = 0;
    for (const auto& [key, source] : sources) {
      // Counted before each stem, from 5 to below 65 percent: four stems report 5, 20, 35 and 50.
      // The divisor is at least 1 because an empty map was refused above.
      const int percent = 5 + 60 * done++ / static_cast<int>(sources.size());
      const auto found = notes.find(key);
      // Edits are applied to plain audio only; with just a rendered version the stem is decoded as
      // it is, even if its notes need rendering.
      const bool edited = source.plain && found != notes.end() &&
                          std::any_of(found->second.begin(), found->second.end(), render::needsRendering);
      if (edited) {
        report(percent, "Rendering edits of " + key + "...");
        stems.emplace(key, render::renderNoteEdits(decodeStem(*source.plain, key), found->second,
                                                   processingMode(), [](double) {}));
      } else {
        report(percent, "Decoding " + key + "...");
        // Without a rendered version, plain is set, since entries lacking both were erased.
        stems.emplace(key, decodeStem(source.rendered ? *source.rendered : *source.plain, key));
      }
    }
    report(70, "Mixing master...");
    audio::DecodedAudio mix = render::mixMaster(stems, states, an::kStemRate);
    cutToMixRange(mix);
    return mix;
  }

  // "mix_start" and "mix_end" (seconds, both optional) name the part of the
  // song the master covers: the workstation's trims.
  void cutToMixRange(audio::DecodedAudio& mix) const {
    const auto seconds = [&](const char* key) -> std::optional<double> {
      const auto found = request_.renderData.find(key);
      if (found == request_.renderData.end() || found->is_null()) return std::nullopt;
      // Written as a negated >= so that NaN is refused along with negative numbers.
      if (!found->is_number() || !(found->get<double>() >= 0.0))
        throw JobFailure(std::string("\"") + key + "\" must be a number of seconds.");
      return found->get<double>();
    };
    const auto start = seconds("mix_start");
    const auto end = seconds("mix_end");
    if (!start && !end) return;
    // Serves as the default end: 441000 frames at 44100 Hz give 10 seconds, so a mix_start of 4
    // alone asks for 4 to 10.
    const double songSeconds = static_cast<double>(mix.frames()) / mix.sampleRate;
    if (!render::cutToRange(mix, start.value_or(0.0), end.value_or(songSeconds)))
      throw JobFailure("The mix range holds no audio.");
  }

  // Where one stem's audio can come from.
  struct StemSources {
    std::optional<std::filesystem::path> plain;
    std::optional<std::filesystem::path> rendered;
  };

  const JobContext& job_;
  const TaskRecord& task_;
  const RenderRequest& request_;
};

}  // namespace

std::filesystem::path renderedFile(const AnalysisStore& store, const std::string& taskId,
                                   const std::string& jobId, const std::string& extension) {
  return store.taskFolder(taskId) / "renders" / (jobId + "." + extension);
}

std::optional<std::string> stemKeyOfPart(const std::string& fileName, const std::string& taskId) {
  const std::string prefix = "stems_" + taskId + "_";
  const auto dot = fileName.rfind('.');
  // For task "abc" the prefix has 10 characters, so "stems_abc_vocals.ogg" with its last dot at 16
  // yields the 6 characters "vocals". A dot at or before the prefix's end would mean an empty key
  // or a negative length, so it is refused.
  if (fileName.compare(0, prefix.size(), prefix) != 0 || dot == std::string::npos || dot <= prefix.size())
    return std::nullopt;
  std::string key = fileName.substr(prefix.size(), dot - prefix.size());
  if (!isSafeStemKey(key)) return std::nullopt;
  return key;
}

void runRender(const JobContext& job, const TaskRecord& task, const RenderRequest& request) {
  runGuarded(job, "Rendering...", "Rendering", [&] { return RenderRun(job, task, request).run(); });
  std::error_code error;
  // Comes after runGuarded has returned, as stems are read from this folder during the render. An
  // empty path means there is no folder to remove, and a failed removal is ignored.
  if (!request.uploadFolder.empty()) std::filesystem::remove_all(request.uploadFolder, error);
}

}  // namespace tessaly::server
