#pragma once
// Writing decoded audio into an encoded file with libsndfile: the one loop
// that stems and rendered exports share. Any thread.

#include <sndfile.h>

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "audio/decode/AudioDecoder.h"
#include "core/util/Result.h"

namespace tessaly::server::analysis {

// Creates `path` as a libsndfile `format` file at the audio's rate and
// channel count, lets `configure` tune the encoder before the first frame,
// then writes every frame clamped to ±1. Errors name the file as `what`
// ("stem", "mp3"…). The file is left as far as it was written on failure.
Result<std::monostate> writeSoundFile(const std::filesystem::path& path, const audio::DecodedAudio& audio,
                                      int format, const std::string& what,
                                      const std::function<void(SNDFILE*)>& configure);

}  // namespace tessaly::server::analysis
