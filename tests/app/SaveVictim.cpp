#include "SaveVictim.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CrashSafeSaveVersions.h"
#include "app/project/ProjectArchive.h"
#include "core/io/AtomicFile.h"
#include "core/persistence/Autosave.h"
#include "core/persistence/ProjectDocument.h"

namespace tessaly::test {

void runSaveVictim(int argc, char** argv) {
  if (argc < 5) std::_Exit(2);
  const std::string kind = argv[2];
  const std::string target = argv[3];
  const std::string folder = argv[4];
  // Everything is encoded before the first save: the victim spends its time
  // writing files, where the kills must land.
  const std::string projects[] = {encodeProjectDocument(projectVersion(0)),
                                  encodeProjectDocument(projectVersion(1))};
  const std::string autosaves[] = {encodeAutosave(autosaveVersion(0), "2026-12-15T10:00:00.000"),
                                   encodeAutosave(autosaveVersion(1), "2026-12-15T10:00:00.000")};
  const auto files = archiveFiles(folder);
  const char ready = 'r';
  if (::write(STDOUT_FILENO, &ready, 1) != 1) std::_Exit(3);
  for (int round = 0;; ++round) {
    const int version = round % 2;
    // The same calls the workstation's save and autosave make.
    if (kind == "project")
      (void)writeProjectArchive(target, projects[version], files);
    else
      (void)writeFileAtomically(target, autosaves[version]);
  }
}

}  // namespace tessaly::test
