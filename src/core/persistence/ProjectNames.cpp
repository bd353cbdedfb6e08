/*
 * String rules for the names used when projects and stems are saved, loaded and unpacked. The
 * functions keep no state and touch no files, so they can be called in any order. They build on
 * each other: the check for archive entry names also vets file extensions, which in turn end up in
 * the entry names of the stems archive.
 */
#include "core/persistence/ProjectNames.h"

#include <algorithm>
#include <cctype>

namespace tessaly {
namespace {

// The size test must come first: sizes are unsigned, so the subtraction would wrap round for a
// text shorter than the suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Splits at either kind of slash on every platform, so "a/b\c.wav" gives "c.wav". A path ending in
// a slash gives an empty name.
std::string_view lastComponent(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> unsafeEntryNameReason(std::string_view name) {
  if (name.empty()) return "an archive entry has no name";
  const std::string quoted = "\"" + std::string(name) + "\"";
  if (name.find_first_of("/\\") != std::string_view::npos)
    return "the archive entry " + quoted + " names a path, not a file";
  // Refuses two dots anywhere, not just as a whole name, so "take..ogg" is turned down too.
  if (name.find("..") != std::string_view::npos)
    return "the archive entry " + quoted + " refers to a parent folder";
  // The cast is needed because std::isalpha is undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
    return "the archive entry " + quoted + " names a drive";
  // Without the cast, bytes of UTF-8 letters could be negative and count as control characters.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return "the archive entry " + quoted + " contains a control character";
  return std::nullopt;
}

std::string fileExtension(std::string_view path, std::string_view fallback) {
  // Looking only at the last component keeps a dot in a folder name from counting: "/mix.old/take"
  // gives the fallback.
  const std::string_view name = lastComponent(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(fallback);
  const std::string_view extension = name.substr(dot + 1);
  // A name ending in a dot, such as "take.", has an empty extension and also gets the fallback.
  if (extension.empty() || unsafeEntryNameReason(extension)) return std::string(fallback);
  return std::string(extension);
}

std::string withoutLastExtension(const std::string& fileName) {
  // Expects a bare file name; the search covers the whole string, so a dot in a folder name would
  // count.
  const auto dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string suggestedProjectName(const std::string& projectName, const std::string& originalFileName) {
  if ((projectName == "Tessaly_Session" || projectName.empty()) && originalFileName != "Unknown File")
    return withoutLastExtension(originalFileName);
  return projectName;
}

std::string normalizeProjectPath(const std::string& chosenPath) {
  std::string path = chosenPath;
  // Removing ".zip" first turns "song.zip" into "song.tsp", and "song.tsp.zip" into "song.tsp"
  // without doubling the extension.
  if (endsWith(path, ".zip")) path.resize(path.size() - 4);
  if (!endsWith(path, kProjectExtension)) path += kProjectExtension;
  return path;
}

std::string projectNameFromPath(const std::string& path) {
  std::string name(lastComponent(path));
  // The 4 is the length of kProjectExtension and must change with it.
  if (endsWith(name, kProjectExtension)) name.resize(name.size() - 4);
  return name;
}

bool isProjectArchiveName(const std::string& name) {
  std::string lower = name;
  // Taking unsigned char keeps the argument in the range std::tolower accepts.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return endsWith(lower, kProjectExtension);
}

std::optional<std::string> stemKeyOfEntry(const std::string& entryName) {
  // A name that is only ".ogg" would give an empty key, so it doesn't count as a stem.
  if (!endsWith(entryName, ".ogg") || entryName.size() == 4) return std::nullopt;
  return entryName.substr(0, entryName.size() - 4);
}

std::string stemsArchiveEntryName(const std::string& projectName, const std::string& stemKey,
                                  const std::string& cachedPath) {
  // Project "Demo", key "bass" and a cached "bass.wav" give "Demo_stem_bass.wav"; a cached path
  // without a usable extension gives ".ogg".
  return projectName + "_stem_" + stemKey + "." + fileExtension(cachedPath, "ogg");
}

}  // namespace tessaly
