#pragma once
// The work behind the take-comparison jobs, run on a JobPool worker; each
// takes its job from "running" to "complete" with its result, or to "error"
// with a readable message, and never throws (see runGuarded).

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "audio/decode/AudioDecoder.h"
#include "server/jobs/AnalysisJobs.h"

namespace tessaly::server::dualtake {

// A second take's pitch line: the vocals separated first when `isMix`, then
// tracked. Result {"notes": [{"start_time", "pitch"}…]}, one point per
// 20 ms while voiced.
void runSecondaryTake(const JobContext& job, const std::filesystem::path& upload, bool isMix);

// Aligns the target take to the source take. `targetNotes` (a JSON list) come
// back with their times moved by the offset. `scratch` is a folder for the
// aligned audio while it is encoded. Result keys: "offset_sec",
// "confidence_score", "identical_regions" ([{"start", "end"}]),
// "shifted_notes", "contour_1" and "contour_2" ([[time, midi]…] on the
// source's time base), "aligned_audio_b64" (OGG Vorbis).
void runTakeComparison(const JobContext& job, const std::filesystem::path& source,
                       const std::filesystem::path& target, const nlohmann::ordered_json& targetNotes,
                       const std::filesystem::path& scratch);

// The notes with "start_time" and "end_time" (where they are numbers) moved
// by `offsetSeconds`; everything else as it was.
nlohmann::ordered_json shiftNoteTimes(const nlohmann::ordered_json& notes, double offsetSeconds);

// `audio` moved later by `offsetSeconds` (earlier when negative): silence
// where nothing was, cut to its own length.
audio::DecodedAudio shiftAudio(const audio::DecodedAudio& audio, double offsetSeconds);

}  // namespace tessaly::server::dualtake
