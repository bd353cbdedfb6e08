#pragma once
// The names around project and stems archives: which archive entry names are
// safe to unpack, the save-as file name, and the entries of both archives.
// Pure string rules.

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

inline constexpr const char* kProjectDocumentEntry = "project.json";
inline constexpr const char* kOriginalAudioEntry = "original_audio.dat";
inline constexpr const char* kProjectExtension = ".tsp";
// Unpacked stems are cached as this prefix + key + ".ogg".
inline constexpr const char* kImportedStemPrefix = "imported_";

// Why an archive entry name must not become a file name, or nothing when it
// is safe: empty, a path separator ("/" or "\"), "..", a drive letter ("C:")
// or a control character are refused, so an entry can only ever name a
// file directly inside the folder it is unpacked into.
std::optional<std::string> unsafeEntryNameReason(std::string_view name);

// The text after the last "." of the file name (the last path component),
// or `fallback` when the name has no "." or the text would not be safe as
// part of an entry name.
std::string fileExtension(std::string_view path, std::string_view fallback);

// A file name without its last extension ("take.final.wav" → "take.final");
// the whole name when it has no ".".
std::string withoutLastExtension(const std::string& fileName);

// The name offered by save-as (without extension): the project name, unless
// it is the default "Tessaly_Session" or empty and an audio file was loaded;
// then that file's name without its last extension.
std::string suggestedProjectName(const std::string& projectName, const std::string& originalFileName);

// A chosen save path: a trailing ".zip" removed, ".tsp" appended unless
// already there.
std::string normalizeProjectPath(const std::string& chosenPath);

// The project name a saved archive gives: its file name without ".tsp".
std::string projectNameFromPath(const std::string& path);

// Whether a picked file is a project archive (".tsp", any case).
bool isProjectArchiveName(const std::string& name);

// The stem key of an archive entry ("vocals_rendered.ogg" → "vocals_rendered"),
// or nothing when the entry is not a stem.
std::optional<std::string> stemKeyOfEntry(const std::string& entryName);

// A stems-archive entry: project name + "_stem_" + key + "." + the cached
// file's extension.
std::string stemsArchiveEntryName(const std::string& projectName, const std::string& stemKey,
                                  const std::string& cachedPath);

}  // namespace tessaly
