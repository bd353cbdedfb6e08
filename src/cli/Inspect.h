#pragma once
// `tessaly-cli inspect`: what a project archive or an autosave file holds,
// read by the workstation's own readers, as text or JSON; with --check, the
// loader's verdict. Blocking; main thread.

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliArguments.h"
#include "core/json/Json.h"
#include "core/util/Result.h"

namespace tessaly::cli {

struct StemSummary {
  std::string key;
  std::size_t notes = 0;
  std::size_t editedNotes = 0;  // shifted, stretched, re-shaped, muted or deleted
  std::size_t xrayPoints = 0;
  std::optional<std::uint64_t> audioBytes;  // the stem's audio in an archive
};

struct AutosaveFacts {
  std::string timestamp;
  qint64 ageHours = 0;
  bool expired = false;
  std::string taskId;
  std::optional<std::string> jobId;
};

struct FileSummary {
  QString file;
  std::string projectName;
  std::string originalFile;
  double songDuration = 0.0;                        // seconds
  std::optional<std::uint64_t> originalAudioBytes;  // archives only
  std::vector<StemSummary> stems;                   // generated stems first, then any other stem with notes
  std::string activeStem;
  std::size_t markers = 0;
  std::optional<std::size_t> undoDepth;  // archives only: autosaves keep no history
  std::optional<std::size_t> redoDepth;
  std::optional<AutosaveFacts> autosave;  // set for an autosave file
};

// Reads `path` as an autosave (a ".json" name) or a project archive. An error
// is the text the workstation's loader shows (or logs) when it refuses the
// file; with `strict`, also a name that is not ".tsp" and an expired autosave.
Result<FileSummary> inspectFile(const QString& path, bool strict);

std::string summaryText(const FileSummary& summary);
Json summaryJson(const FileSummary& summary);

// Runs the command over every file; answers the exit status.
int runInspect(const CliOptions& options);

}  // namespace tessaly::cli
