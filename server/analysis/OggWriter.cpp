#include "server/analysis/OggWriter.h"

#include "server/store/Files.h"

#include <sndfile.h>

#include <algorithm>
#include <system_error>

namespace tessaly::server::analysis {
namespace {

struct SndFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

Result<std::monostate> encode(const std::filesystem::path& path, const audio::DecodedAudio& audio,
                              double quality) {
  SF_INFO info{};
  info.samplerate = audio.sampleRate;
  info.channels = audio.channels;
  info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  std::unique_ptr<SNDFILE, SndFileCloser> file(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file) return Error{std::string("cannot create the stem file: ") + sf_strerror(nullptr)};
  sf_command(file.get(), SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  constexpr sf_count_t kChunkFrames = 8192;
  std::vector<float> chunk;
  const sf_count_t frames = audio.frames();
  for (sf_count_t at = 0; at < frames; at += kChunkFrames) {
    const sf_count_t count = std::min(kChunkFrames, frames - at);
    const auto begin = audio.samples.begin() + static_cast<std::ptrdiff_t>(at * audio.channels);
    chunk.assign(begin, begin + static_cast<std::ptrdiff_t>(count * audio.channels));
    for (float& sample : chunk) sample = std::clamp(sample, -1.0f, 1.0f);
    if (sf_writef_float(file.get(), chunk.data(), count) != count)
      return Error{std::string("writing the stem failed: ") + sf_strerror(file.get())};
  }
  return std::monostate{};
}

}  // namespace

Result<std::monostate> writeOggVorbis(const std::filesystem::path& path, const audio::DecodedAudio& audio,
                                      double quality) {
  if (audio.channels < 1 || audio.frames() == 0) return Error{"the stem holds no audio"};
  return writeThroughTemporary(
      path, [&](const std::filesystem::path& temporary) { return encode(temporary, audio, quality); });
}

}  // namespace tessaly::server::analysis
