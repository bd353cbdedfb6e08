#pragma once
// File helpers for the data folder: atomic replacement and owner-only modes.

#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/util/Result.h"

namespace tessaly::server {

// Writes `bytes` to a temporary file beside `path`, flushes it, gives it
// `mode` and renames it over `path`; the old file stays whole on failure.
// Returns false (and leaves no temporary file) when anything fails.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, mode_t mode);

// Lets `write` fill a temporary file beside `path` ("….part") and renames
// it over `path` once `write` succeeds, so readers never see half a file.
// The temporary file never stays behind.
Result<std::monostate> writeThroughTemporary(
    const std::filesystem::path& path,
    const std::function<Result<std::monostate>(const std::filesystem::path&)>& write);

// The whole file, or nullopt when it cannot be read or exceeds `maxBytes`.
std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                         std::size_t maxBytes = 64 * 1024 * 1024);

// Creates the folder (and its parents) if needed and sets it to `mode`.
// Throws std::runtime_error when it cannot be created.
void ensurePrivateDirectory(const std::filesystem::path& dir, mode_t mode = 0700);

}  // namespace tessaly::server
