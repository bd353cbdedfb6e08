#pragma once
// What every server-backed job of one run shares: the offline engine the
// workspaces load their audio into (nothing is played), the analysis server
// (started for the run when it is local and silent, as the workstation
// does) and the workspaces made for each file. Main thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/shell/EmbeddedServer.h"
#include "app/workspace/TessalyDAWState.h"
#include "audio/engine/AudioEngine.h"
#include "cli/CliArguments.h"
#include "cli/JobRunner.h"
#include "core/util/Result.h"

namespace tessaly::cli {

class CliSession {
 public:
  CliSession(QString serverUrl, bool verbose);
  ~CliSession();

  // Starts the engine and makes sure the server answers (starting the
  // bundled one when allowed). An error says what is missing.
  Result<bool> open();
  // Starts only the engine (for work that needs no server).
  Result<bool> openEngineOnly();

  const QString& serverUrl() const { return serverUrl_; }

  // A quiet workspace of its own for one file, its documents (stem cache,
  // original mix) in `documentsFolder`. It keeps no session between runs:
  // its autosave never comes due.
  std::unique_ptr<TessalyDAWState> makeWorkspace(const QString& documentsFolder);

 private:
  QString serverUrl_;
  bool verbose_;
  bool embeddedAllowed_ = true;
  audio::AudioEngine engine_;
  EmbeddedServer server_;
};

// The messages a workspace showed in its message bar, last one kept: the
// workstation's flows report every failure there.
class MessageRecorder : public QObject {
 public:
  explicit MessageRecorder(TessalyDAWState& workspace);
  const QString& last() const { return last_; }
  QString lastOr(const QString& fallback) const { return last_.isEmpty() ? fallback : last_; }

 private:
  QString last_;
};

// Runs `work` over the command's files in one session (with the server
// when `needsServer`, else with the engine alone) and answers the exit status:
// 2 for inputs whose outputs would clash, 1 when the session cannot open or
// some file failed, 130 when interrupted.
int runSessionJobs(const CliOptions& options, bool needsServer,
                   const std::function<QCoro::Task<Result<QStringList>>(CliSession&, JobSlot&)>& work);

// Waits (on the event loop) until `condition` holds.
QCoro::Task<> waitUntil(std::function<bool()> condition);

// A stem key from the server as part of a file name: only lower-case
// letters, digits, "_" and "-"; nothing for anything else.
std::optional<QString> stemFileComponent(const std::string& stemKey);

}  // namespace tessaly::cli
