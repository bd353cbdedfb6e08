/*
 * Writes decoded audio as WAV, FLAC, MP3 or Opus. exportFormat is where names are checked:
 * sndfileFormat takes any name it does not recognise for Opus, so a format passed to writeExport
 * should come from exportFormat. Opus audio is resampled first if needed, and encoding goes to a
 * temporary path supplied by writeFileThroughTemporary.
 */
#include "server/render/AudioExport.h"

#include "server/analysis/SoundFileOutput.h"
#include "server/store/Files.h"

#include <sndfile.h>

#include <algorithm>
#include <memory>

#include "core/render/RenderRequest.h"

namespace tessaly::server::render {
namespace {

constexpr int kOpusRate = 48000;

int sndfileFormat(const std::string& name) {
  if (name == "wav") return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  if (name == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
  if (name == "mp3") return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  return SF_FORMAT_OGG | SF_FORMAT_OPUS;
}

// MP3 at its highest constant bit rate (320 kbit/s at 44.1 and 48 kHz).
void configure(SNDFILE* file, const std::string& name) {
  // Makes libsndfile clamp samples beyond full scale when converting to integers, where they could
  // otherwise wrap round into loud clicks.
  int clipping = SF_TRUE;
  sf_command(file, SFC_SET_CLIPPING, &clipping, sizeof clipping);
  if (name != "mp3") return;
  int mode = SF_BITRATE_MODE_CONSTANT;
  sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
  // The level runs from 0 to 1, and 0 compresses least, which in constant mode means the highest
  // bit rate.
  double level = 0.0;
  sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
}

Result<std::monostate> encode(const std::filesystem::path& path, const audio::DecodedAudio& audio,
                              const std::string& name) {
  return analysis::writeSoundFile(path, audio, sndfileFormat(name), name,
                                  [&name](SNDFILE* file) { configure(file, name); });
}

}  // namespace

std::optional<ExportFormat> exportFormat(const std::string& name) {
  if (name != "wav" && name != "flac" && name != "mp3" && name != "opus") return std::nullopt;
  const MasterExportFormat offered = masterExportFormat(name);
  return ExportFormat{name, offered.extension, offered.mimeType};
}

Result<std::monostate> writeExport(const std::filesystem::path& path, const audio::DecodedAudio& audio,
                                   const ExportFormat& format) {
  if (audio.channels < 1 || audio.frames() == 0) return Error{"there is no audio to write"};
  const audio::DecodedAudio* source = &audio;
  // Declared outside the branch because `source` may point to it until the write is done. Audio
  // that needs no resampling is used in place, without a copy.
  audio::DecodedAudio resampled;
  if (format.name == "opus" && audio.sampleRate != kOpusRate) {
    auto converted = audio::resample(audio, kOpusRate);
    if (!converted) return Error{"resampling for Opus failed: " + converted.error()};
    resampled = std::move(converted).value();
    source = &resampled;
  }
  return writeFileThroughTemporary(
      path, [&](const std::filesystem::path& temporary) { return encode(temporary, *source, format.name); });
}

}  // namespace tessaly::server::render
