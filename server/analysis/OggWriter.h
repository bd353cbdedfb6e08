#pragma once
// Writes stems as OGG Vorbis files through libsndfile. Any thread.

#include <filesystem>
#include <variant>

#include "audio/decode/AudioDecoder.h"
#include "core/util/Result.h"

namespace tessaly::server::analysis {

// Quality 0..1 of libsndfile's variable-bit-rate Vorbis; 0.7 is well past
// the point where a listener hears a difference from the source.
inline constexpr double kStemOggQuality = 0.7;

// Encodes to a temporary file beside `path` and renames it into place, so a
// reader never sees a half-written stem and a failure leaves nothing behind.
Result<std::monostate> writeOggVorbis(const std::filesystem::path& path, const audio::DecodedAudio& audio,
                                      double quality = kStemOggQuality);

}  // namespace tessaly::server::analysis
