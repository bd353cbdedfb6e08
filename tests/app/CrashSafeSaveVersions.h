#pragma once
// The two versions of a project and of an autosave that the crash-safe save
// test and its victim process write over each other. Each is large enough
// that a save takes a few milliseconds.

#include <string>
#include <vector>

#include "app/project/ProjectArchive.h"
#include "core/persistence/Autosave.h"
#include "core/persistence/ProjectDocument.h"

namespace tessaly::test {

inline std::string versionName(int version) {
  return "version " + std::to_string(version);
}

inline NoteList manyNotes(int version) {
  Json list = Json::array();
  for (int i = 0; i < 4000; ++i)
    list.push_back(
        {{"start_time", i * 0.25}, {"end_time", i * 0.25 + 0.2}, {"actual_midi", 48 + (i + version) % 24}});
  return *noteListFromJson(list);
}

inline ProjectDocument projectVersion(int version) {
  ProjectDocument d;
  d.projectName = versionName(version);
  d.songDuration = 1000.0 + version;
  d.allStemsNotes.set("vocals", manyNotes(version));
  return d;
}

inline AutosaveSnapshot autosaveVersion(int version) {
  AutosaveSnapshot a;
  a.taskId = "task1";
  a.projectName = versionName(version);
  a.songDuration = 1000.0 + version;
  a.allStemsNotes.set("vocals", manyNotes(version));
  return a;
}

// The audio files every project version carries (written by the test).
inline std::vector<ArchiveFile> archiveFiles(const std::string& folder) {
  return {{"original_audio.dat", folder + "/original.dat"}, {"vocals.ogg", folder + "/vocals.ogg"}};
}

}  // namespace tessaly::test
