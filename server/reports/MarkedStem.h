#pragma once
// The marked stem: a stored stem's audio as a WAV file (24-bit PCM at the
// stem's own rate) with one named marker per entry of a marker list, written
// as "cue " points with "LIST"/"adtl" labels so that audio editors show them.
// Caller's thread; the marker list is untrusted request text.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/wav/WavCues.h"
#include "core/util/Result.h"

namespace tessaly::server::reports {

inline constexpr std::size_t kMaxMarkers = 10000;
inline constexpr std::size_t kMaxMarkerLabelBytes = 1024;

// Reads a JSON list of {"timestamp_sec": number, "label": string}. The
// error is a sentence a client can be shown.
Result<std::vector<audio::WavCue>> parseMarkerList(const std::string& text);
// Fails, naming the first such marker, when a time lies outside 0..`durationSeconds`.
Status checkMarkersWithin(const std::vector<audio::WavCue>& cues, double durationSeconds);

struct StemAudioFile {
  std::vector<std::uint8_t> bytes;  // the WAV file without markers
  double durationSeconds = 0.0;
};

// Decodes the stored stem at `stemPath` and encodes it as WAV through
// `scratchPath` (removed again). Errors never name the server's paths.
Result<StemAudioFile> stemAsWav(const std::filesystem::path& stemPath,
                                const std::filesystem::path& scratchPath);

}  // namespace tessaly::server::reports
