#pragma once
// Replacing a file whole or not at all. Every file that must survive a crash
// (projects, the autosave, the stored session, caches, the server's secrets
// and settings) is written through here: the bytes go to a new temporary
// file beside the target, are flushed to disk, and only then renamed over it,
// so a reader (or a process killed at any instant) sees the old file or the
// new one, never a part.
//
// Blocking; any thread. Plain POSIX, so the workstation and the server share it.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/util/Result.h"

namespace tessaly {

// Writes `bytes` to `path` with permissions `mode` (0600 for secrets). On
// failure the old file is untouched, no temporary file stays behind, and the
// error says what failed.
Status writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Lets `write` fill a new temporary file beside `path` (it receives the
// temporary's path; the file exists, empty, with `mode`), then flushes it and
// renames it over `path`. For writers that produce a file themselves (an
// encoder, an archive library).
Status writeFileThroughTemporary(const std::filesystem::path& path,
                                 const std::function<Status(const std::filesystem::path& temporary)>& write,
                                 mode_t mode = 0644);

}  // namespace tessaly
