/*
 * Turns uploaded takes into the JSON text that a job stores as its result. Both job bodies run
 * inside runGuarded, so an exception from a helper here is dealt with there and does not leave the
 * worker. A take is measured on a mono mixdown at the analysis rate, while its full decoded audio
 * is kept only where separation or rendering needs it. The comparison measures both takes, derives
 * one offset, and applies that same offset to the audio, the notes and the second contour, so the
 * three stay in step.
 */
#include "server/dualtake/DualTakeJobs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include "server/analysis/OggWriter.h"
#include "server/analysis/Separator.h"
#include "server/analysis/Signal.h"
#include "server/analysis/StemAnalysis.h"
#include "server/backend/Crypto.h"
#include "server/dualtake/TakeAlignment.h"

namespace tessaly::server::dualtake {
namespace {

namespace an = analysis;

// `keep`, when given, receives the full decoded audio. The mixdown has to come first, because the
// move takes the samples out of `decoded`.
an::MonoSignal decodeMono(const std::filesystem::path& path, const std::string& what,
                          audio::DecodedAudio* keep = nullptr) {
  audio::DecodedAudio decoded = decodeOrFail(path, what);
  an::MonoSignal mono = an::mixDownTo(decoded, an::kAnalysisRate);
  if (keep) *keep = std::move(decoded);
  return mono;
}

std::string dump(const nlohmann::ordered_json& json) {
  // Compact output. Bytes that are not valid UTF-8 turn into the replacement character; the
  // default handler would throw and lose a finished analysis.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::ordered_json traceJson(const std::vector<PitchPoint>& points) {
  auto list = nlohmann::ordered_json::array();
  for (const PitchPoint& p : points) list.push_back({p.time, p.midi});
  return list;
}

std::string oggBytes(const audio::DecodedAudio& audio, const std::filesystem::path& path) {
  if (auto written = an::writeOggVorbis(path, audio); !written)
    throw std::runtime_error("encoding the aligned take: " + written.error());
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Closed before the removal, since Windows does not normally delete a file that is still open. A
  // failed removal is ignored: the bytes are already in memory.
  in.close();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (bytes.empty()) throw std::runtime_error("reading back the aligned take failed");
  return bytes;
}

}  // namespace

nlohmann::ordered_json shiftNoteTimes(const nlohmann::ordered_json& notes, double offsetSeconds) {
  nlohmann::ordered_json shifted = notes;
  for (auto& note : shifted) {
    if (!note.is_object()) continue;
    for (const char* key : {"start_time", "end_time"}) {
      const auto it = note.find(key);
      // An integer time comes back as a double: 3 moved by 0.5 is 3.5. Nothing is clamped, so a
      // note at 0.2 moved by -0.7 starts at -0.5.
      if (it != note.end() && it->is_number()) *it = it->get<double>() + offsetSeconds;
    }
  }
  return shifted;
}

audio::DecodedAudio shiftAudio(const audio::DecodedAudio& audio, double offsetSeconds) {
  audio::DecodedAudio shifted;
  shifted.channels = audio.channels;
  shifted.sampleRate = audio.sampleRate;
  shifted.samples.assign(audio.samples.size(), 0.0f);
  const std::int64_t frames = audio.frames();
  // The offset is rounded to whole frames, and the channels of a frame move together. At 48000 Hz,
  // 0.5 s gives a shift of 24000: output frame 24000 takes input frame 0. With -0.5 s, output
  // frame 0 takes input frame 24000, and the loop stops once the input runs out, leaving zeros at
  // the end.
  const auto shift = static_cast<std::int64_t>(std::llround(offsetSeconds * audio.sampleRate));
  for (std::int64_t to = std::max<std::int64_t>(0, shift); to < frames; ++to) {
    const std::int64_t from = to - shift;
    if (from >= frames) break;
    for (int c = 0; c < audio.channels; ++c)
      shifted.samples[to * audio.channels + c] = audio.samples[from * audio.channels + c];
  }
  return shifted;
}

void runSecondaryTake(const JobContext& job, const std::filesystem::path& upload, bool isMix) {
  runGuarded(job, isMix ? "Isolating vocals..." : "Tracking pitch of Take B...", "Second take", [&] {
    audio::DecodedAudio decoded;
    an::MonoSignal mono = decodeMono(upload, "The uploaded take", isMix ? &decoded : nullptr);
    if (isMix) {
      const std::set<std::string> wanted{"vocals"};
      auto stems = an::separateMix(decoded, wanted, stepProgress(job, 5, 50, "Isolating vocals..."));
      // The mixdown of the whole upload is replaced here, so the tracker hears the separated
      // vocals and not the accompaniment.
      mono = an::mixDownTo(stems.at("vocals"), an::kAnalysisRate);
    }
    // Separation fills progress 5 to 50, so tracking starts where it ended; without separation,
    // tracking has the whole range from 5.
    const int from = isMix ? 50 : 5;
    const auto track = an::trackPitch(mono.samples, an::pitchOptionsFor("vocals"),
                                      stepProgress(job, from, 98, "Tracking pitch of Take B..."));
    auto notes = nlohmann::ordered_json::array();
    for (const PitchPoint& p : thinPitchLine(track))
      notes.push_back({{"start_time", p.time}, {"pitch", p.midi}});
    nlohmann::ordered_json result;
    result["notes"] = std::move(notes);
    return dump(result);
  });
}

void runTakeComparison(const JobContext& job, const std::filesystem::path& source,
                       const std::filesystem::path& target, const nlohmann::ordered_json& targetNotes,
                       const std::filesystem::path& scratch) {
  runGuarded(job, "Decoding both takes...", "Comparison", [&] {
    const TakeFeatures a = describeTake(decodeMono(source, "The source take"),
                                        stepProgress(job, 5, 40, "Tracking pitch of the source take..."));
    audio::DecodedAudio targetAudio;
    // The target's full audio is kept as well, because the aligned take is rendered from it and
    // not from the analysis mixdown.
    const TakeFeatures b = describeTake(decodeMono(target, "The target take", &targetAudio),
                                        stepProgress(job, 40, 75, "Tracking pitch of the target take..."));
    job.store.reportProgress(job.jobId, 80, "Cross-correlating onsets and pitch...");
    const TakeAlignment alignment = alignTakes(a, b);
    job.store.reportProgress(job.jobId, 90, "Rendering the aligned take...");
    // Last chance to stop before the shift and the encoding.
    if (job.cancelled()) throw JobCancelled{};
    const std::string ogg =
        oggBytes(shiftAudio(targetAudio, alignment.offsetSeconds), scratch / "aligned.ogg");

    nlohmann::ordered_json result;
    result["offset_sec"] = alignment.offsetSeconds;
    result["confidence_score"] = alignment.confidence;
    auto regions = nlohmann::ordered_json::array();
    for (const TimeSpan& r : alignment.identicalRegions)
      regions.push_back({{"start", r.start}, {"end", r.end}});
    result["identical_regions"] = std::move(regions);
    result["shifted_notes"] = shiftNoteTimes(targetNotes, alignment.offsetSeconds);
    result["contour_1"] = traceJson(thinPitchLine(a.pitch));
    // Moved by the offset and limited to the source's duration, so both contours can be drawn on
    // one time axis.
    result["contour_2"] = traceJson(thinPitchLine(b.pitch, 0.02, alignment.offsetSeconds, a.duration()));
    result["aligned_audio_b64"] = base64Encode(ogg);
    return dump(result);
  });
}

}  // namespace tessaly::server::dualtake
