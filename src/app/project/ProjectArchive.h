#pragma once
// The ZIP side of project archives (.tsp) and stems archives. Plain blocking
// functions meant for a worker thread: every call opens, works on and closes
// its own archive; nothing is shared between calls.
//
// Archives are untrusted input: an unsafe entry name refuses the whole
// archive, the entry count and unpacked size are bounded before anything
// is written, and files are only ever created directly inside the given
// documents folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/persistence/ProjectDocument.h"
#include "core/util/OrderedMap.h"
#include "core/util/Result.h"
#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {

// One archive entry taken from a file on disk, read when the archive is
// written.
struct ArchiveFile {
  std::string entryName;
  std::string path;
};

// Writes a project archive: `documentText` as "project.json" (deflated)
// first, then `files` in order, stored uncompressed and streamed from disk.
// The archive is written to a temporary file next to `destination` and
// renamed over it only when complete, so a failed save leaves an existing
// archive as it was. An error names what could not be read or written.
Result<bool> writeProjectArchive(const std::string& destination, const std::string& documentText,
                                 const std::vector<ArchiveFile>& files);

// Bounds on what one archive may unpack to.
struct UnpackLimits {
  std::uint64_t maxEntries = 4096;
  std::uint64_t maxTotalBytes = std::uint64_t{16} << 30;    // unpacked bytes of the entries read
  std::uint64_t maxInMemoryBytes = std::uint64_t{2} << 30;  // when nothing goes to disk
};

// What an archive held. The entries that are neither the document, the
// original mix nor a stem are ignored.
struct UnpackedProject {
  std::optional<std::string> documentText;  // "project.json", when present
  SharedBytes originalMixBytes;             // "original_audio.dat"
  std::string originalMixPath;              // where it was written, when unpacked to disk
  OrderedMap<std::string> stemPaths;        // stem key → unpacked "imported_" + key + ".ogg"
  OrderedMap<SharedBytes> stemBytes;        // stem key → audio, when read from memory
  std::vector<std::string> writtenFiles;    // every file this unpack created
};

// Unpacks the archive at `archivePath`: the original mix to
// "cached_original_mix.dat" (and into memory), every stem K + ".ogg" to
// "imported_" + K + ".ogg" in `documentsFolder`, entry by entry through a
// 1 MiB buffer. On failure the files written so far are removed again.
Result<UnpackedProject> unpackProjectArchive(const std::string& archivePath,
                                             const std::string& documentsFolder,
                                             const UnpackLimits& limits = {});

// Reads an archive held in memory; nothing is written to disk.
Result<UnpackedProject> unpackProjectArchiveBytes(const Bytes& archive, const UnpackLimits& limits = {});

// Removes the files an unpack wrote (after a later step refused them).
void removeUnpackedFiles(const UnpackedProject& unpacked);

// What the loader says when it refuses an archive: a name that is not
// ".tsp", an archive without "project.json", and (before the error's text)
// an archive that cannot be read or unpacked.
inline constexpr const char* kNotAProjectArchiveMessage =
    "Invalid format: Please select a valid Tessaly (.tsp) project archive.";
inline constexpr const char* kMissingProjectDocumentMessage =
    "Invalid project format: missing JSON configuration.";
inline constexpr const char* kUnreadableProjectPrefix = "Failed to read project files: ";

// An unpacked archive with its decoded document.
struct LoadedProjectArchive {
  UnpackedProject unpacked;
  std::optional<ProjectDocument> document;  // nothing: the archive has no "project.json"
};

// The whole read of a project load, blocking (meant for a worker thread):
// unpacks the archive at `path` into `documentsFolder` (or, when `path` is
// empty, from `bytes` into memory, then writes the original mix to
// "cached_original_mix.dat" there) and decodes its document. An archive the
// loader refuses (unsafe names, too large, not a ZIP, a document of the wrong
// shape) is an error and leaves no unpacked file behind; so is an archive
// without a document, which answers no document and no files.
Result<LoadedProjectArchive> readProjectArchive(const std::string& path, const Bytes& bytes,
                                                const std::string& documentsFolder,
                                                const UnpackLimits& limits = {});

// An archive built in memory with every file deflated, in order. Fails when
// a file cannot be read.
Result<Bytes> buildStemsArchive(const std::vector<ArchiveFile>& files);

}  // namespace tessaly
