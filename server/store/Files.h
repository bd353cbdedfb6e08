#pragma once
// File helpers for the data folder: bounded reads and owner-only folders.
// Files are replaced through the shared atomic writer of core/io.

#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/io/AtomicFile.h"  // writeFileAtomically, writeFileThroughTemporary
#include "core/util/Result.h"

namespace tessaly::server {

// The whole file, or nullopt when it cannot be read or exceeds `maxBytes`.
std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                         std::size_t maxBytes = 64 * 1024 * 1024);

// Creates the folder (and its parents) if needed and sets it to `mode`.
// Throws std::runtime_error when it cannot be created.
void ensurePrivateDirectory(const std::filesystem::path& dir, mode_t mode = 0700);

}  // namespace tessaly::server
