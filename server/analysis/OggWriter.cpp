/*
 * Rejects empty audio before any file work, then has encode() write the stem to the temporary path
 * that writeFileThroughTemporary supplies.
 */
#include "server/analysis/OggWriter.h"

#include "server/analysis/SoundFileOutput.h"
#include "server/store/Files.h"

namespace tessaly::server::analysis {
namespace {

Result<std::monostate> encode(const std::filesystem::path& path, const audio::DecodedAudio& audio,
                              double quality) {
  return writeSoundFile(path, audio, SF_FORMAT_OGG | SF_FORMAT_VORBIS, "stem", [quality](SNDFILE* file) {
    // The captured value is const inside the lambda, and sf_command takes a non-const pointer,
    // hence the copy.
    double q = quality;
    // libsndfile accepts this setting only before the first audio is written.
    sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &q, sizeof q);
  });
}

}  // namespace

Result<std::monostate> writeOggVorbis(const std::filesystem::path& path, const audio::DecodedAudio& audio,
                                      double quality) {
  if (audio.channels < 1 || audio.frames() == 0) return Error{"the stem holds no audio"};
  return writeFileThroughTemporary(
      path, [&](const std::filesystem::path& temporary) { return encode(temporary, audio, quality); });
}

}  // namespace tessaly::server::analysis
