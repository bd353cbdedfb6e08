/*
 * Encodes interleaved float audio to a file through libsndfile, a chunk at a time. Each chunk is
 * copied, clamped and written in turn, so the caller's samples stay untouched.
 */
#include "server/analysis/SoundFileOutput.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace tessaly::server::analysis {
namespace {

// Lets unique_ptr close the file on every return path, errors included.
struct SndFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// Frames per write: small enough that the clamped copy stays in cache.
constexpr sf_count_t kChunkFrames = 8192;

}  // namespace

Result<std::monostate> writeSoundFile(const std::filesystem::path& path, const audio::DecodedAudio& audio,
                                      int format, const std::string& what,
                                      const std::function<void(SNDFILE*)>& configure) {
  SF_INFO info{};
  info.samplerate = audio.sampleRate;
  info.channels = audio.channels;
  info.format = format;
  std::unique_ptr<SNDFILE, SndFileCloser> file(sf_open(path.c_str(), SFM_WRITE, &info));
  // With no handle to ask, the null argument fetches the library's error for the failed open.
  if (!file) return Error{"cannot create the " + what + " file: " + sf_strerror(nullptr)};
  if (configure) configure(file.get());
  std::vector<float> chunk;
  const sf_count_t frames = audio.frames();
  for (sf_count_t at = 0; at < frames; at += kChunkFrames) {
    // The last chunk may be shorter: 20000 frames go out as 8192, 8192 and 3616.
    const sf_count_t count = std::min(kChunkFrames, frames - at);
    const auto begin = audio.samples.begin() + static_cast<std::ptrdiff_t>(at * audio.channels);
    chunk.assign(begin, begin + static_cast<std::ptrdiff_t>(count * audio.channels));
    for (float& sample : chunk) sample = std::clamp(sample, -1.0f, 1.0f);
    // This call counts frames, not single samples, so the result is compared without the channel
    // count.
    if (sf_writef_float(file.get(), chunk.data(), count) != count)
      return Error{"writing the " + what + " file failed: " + sf_strerror(file.get())};
  }
  return std::monostate{};
}

}  // namespace tessaly::server::analysis
