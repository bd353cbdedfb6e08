// The autosave file as the recovery at start-up reads it: decoded, its cached
// paths re-rooted under the documents folder, then written out again as the
// next autosave would. What was recovered must save and load again, and a
// re-rooted path never leaves the folder.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "core/persistence/Autosave.h"

namespace {

constexpr const char* kFolder = "/documents";

tessaly::AutosaveSnapshot snapshotOf(const tessaly::RestoredSession& r) {
  tessaly::AutosaveSnapshot s;
  s.taskId = r.taskId;
  s.jobId = r.jobId;
  s.projectName = r.projectName;
  s.originalFileName = r.originalFileName;
  s.originalMixLocalPath = r.originalMixLocalPath;
  s.songDuration = r.songDuration;
  if (r.mixerState) s.mixerState = *r.mixerState;
  s.targetStems = r.targetStems;
  s.generatedStems = r.generatedStems;
  s.allStemsNotes = r.allStemsNotes;
  s.allStemsContinuousXray = r.allStemsContinuousXray;
  s.activeStem = r.activeStem;
  s.cachedStemPaths = r.cachedStemPaths;
  s.zoomX = r.zoomX;
  s.zoomY = r.zoomY;
  if (r.markers) s.markers = *r.markers;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto restored = decodeAutosave(text);
  if (!restored) return 0;
  for (const auto& [key, stored] : restored->cachedStemPaths) {
    isSweptCacheFile(stored);
    if (const auto path = rerootPath(stored, kFolder)) {
      const std::string name = path->substr(std::string(kFolder).size() + 1);
      fuzz::check(path->rfind(std::string(kFolder) + "/", 0) == 0 && !name.empty() && name != "." &&
                      name != ".." && name.find('/') == std::string::npos,
                  "re-rooted path leaves the folder: " + *path);
    }
  }
  const std::string saved = encodeAutosave(snapshotOf(*restored), restored->timestamp);
  const auto reloaded = decodeAutosave(saved);
  fuzz::check(reloaded.ok(), "a recovered session does not autosave and load again: " +
                                 (reloaded.ok() ? std::string() : reloaded.error()));
  return 0;
}
