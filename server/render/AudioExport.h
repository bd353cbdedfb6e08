#pragma once
// Encodes rendered audio in the formats the workstation downloads:
// "wav" (24-bit PCM), "flac" (24-bit), "mp3" (constant 320 kbit/s) and
// "opus" (Ogg Opus at 48 kHz, resampled when needed). libsndfile does the
// encoding. Caller's thread.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "audio/decode/AudioDecoder.h"
#include "core/util/Result.h"

namespace tessaly::server::render {

struct ExportFormat {
  std::string name;       // "wav", "flac", "mp3", "opus"
  std::string extension;  // of the stored file
  std::string mimeType;   // of the download
};

// The format of that name; nullopt for any other.
std::optional<ExportFormat> exportFormat(const std::string& name);

// Writes `audio` to a temporary file beside `path` and renames it into
// place. Samples beyond ±1 are clipped.
Result<std::monostate> writeExport(const std::filesystem::path& path, const audio::DecodedAudio& audio,
                                   const ExportFormat& format);

}  // namespace tessaly::server::render
