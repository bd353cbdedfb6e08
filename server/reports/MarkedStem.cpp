/*
 * Reads a client's marker list and produces the WAV audio the markers belong to. parseMarkerList
 * turns the JSON text into cues and stops at the first bad entry. checkMarkersWithin needs the
 * audio's length, which stemAsWav reports once it has decoded the stem. The WAV passes through a
 * scratch file and comes back as bytes.
 */
#include "server/reports/MarkedStem.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "audio/decode/AudioDecoder.h"
#include "server/http/HttpJson.h"
#include "server/render/AudioExport.h"

namespace tessaly::server::reports {

Result<std::vector<audio::WavCue>> parseMarkerList(const std::string& text) {
  const auto parsed = parseRequestJson(text, "\"markers_json\"");
  if (!parsed) return Error{parsed.error()};
  if (!parsed->is_array()) return Error{"\"markers_json\" must be a JSON list of markers."};
  if (parsed->size() > kMaxMarkers)
    return Error{"\"markers_json\" holds more than " + std::to_string(kMaxMarkers) + " markers."};
  std::vector<audio::WavCue> cues;
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const auto& entry = (*parsed)[i];
    // Counted from 1 in messages: the entry at index 0 is "Marker 1".
    const std::string which = "Marker " + std::to_string(i + 1);
    if (!entry.is_object()) return Error{which + " is not an object."};
    const auto time = entry.find("timestamp_sec");
    // A NaN has to stop here, because both range comparisons in checkMarkersWithin are false for
    // it.
    if (time == entry.end() || !time->is_number() || !std::isfinite(time->get<double>()))
      return Error{which + " needs a number \"timestamp_sec\"."};
    const auto label = entry.find("label");
    if (label == entry.end() || !label->is_string()) return Error{which + " needs a text \"label\"."};
    // The limit counts bytes, so a UTF-8 letter such as "é" uses two.
    if (label->get_ref<const std::string&>().size() > kMaxMarkerLabelBytes)
      return Error{which + "'s label is longer than " + std::to_string(kMaxMarkerLabelBytes) + " bytes."};
    cues.push_back({time->get<double>(), label->get<std::string>()});
  }
  return cues;
}

// Both ends are allowed: in 12.5 s of audio, markers at 0 and at 12.5 pass. An empty list passes
// too.
Status checkMarkersWithin(const std::vector<audio::WavCue>& cues, double durationSeconds) {
  for (std::size_t i = 0; i < cues.size(); ++i)
    if (cues[i].seconds < 0.0 || cues[i].seconds > durationSeconds)
      return Error{"Marker " + std::to_string(i + 1) + " lies outside the audio (0 to " +
                   std::to_string(durationSeconds) + " s)."};
  return okStatus();
}

Result<StemAudioFile> stemAsWav(const std::filesystem::path& stemPath,
                                const std::filesystem::path& scratchPath) {
  // Removes the scratch file on every way out, early errors included. It is declared before the
  // input stream, so the stream is closed first; the error_code overload keeps a missing file from
  // throwing.
  struct Remove {
    const std::filesystem::path& path;
    ~Remove() {
      std::error_code error;
      std::filesystem::remove(path, error);
    }
  } removeScratch{scratchPath};
  auto file = audio::SoundFile::openPath(stemPath.string(), audio::PathInErrors::Hidden);
  if (!file) return Error{"The stem could not be read: " + file.error()};
  const int rate = (*file)->sampleRate();
  auto decoded = audio::decodeAll(**file, rate);
  if (!decoded) return Error{"The stem could not be decoded: " + decoded.error()};
  const auto written = render::writeExport(scratchPath, *decoded, *render::exportFormat("wav"));
  if (!written) return Error{"The WAV file could not be written."};
  std::ifstream in(scratchPath, std::ios::binary);
  StemAudioFile wav;
  wav.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return Error{"The WAV file could not be read back."};
  // 441000 frames at 44100 Hz give 10 s.
  wav.durationSeconds = rate > 0 ? static_cast<double>(decoded->frames()) / rate : 0.0;
  return wav;
}

}  // namespace tessaly::server::reports
