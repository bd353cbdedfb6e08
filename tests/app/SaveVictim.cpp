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
  const char ready = 'r';
  if (::write(STDOUT_FILENO, &ready, 1) != 1) std::_Exit(3);
  for (int round = 0;; ++round) {
    const int version = round % 2;
    // The same calls the workstation's save and autosave make.
    if (kind == "project")
      (void)writeProjectArchive(target, encodeProjectDocument(projectVersion(version)), archiveFiles(folder));
    else
      (void)writeFileAtomically(target, encodeAutosave(autosaveVersion(version), "2026-12-15T10:00:00.000"));
  }
}

}  // namespace tessaly::test
