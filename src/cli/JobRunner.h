#pragma once
// Runs one job per input file, at most N at once, on the event loop, with a
// progress display; Ctrl+C (SIGINT) or SIGTERM abandons the running jobs,
// removes their temporary files and ends the run. Main thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "cli/StagedOutputs.h"
#include "core/util/Result.h"

namespace tessaly::cli {

class ProgressDisplay;

// One input file's job: its documents folder (the stem cache of its
// workspace), its staged outputs and what it last reported.
struct JobSlot {
  JobSlot(QString file, const QString& outputFolder) : file(std::move(file)), outputs(outputFolder) {}
  QString file;
  QTemporaryDir documents;
  StagedOutputs outputs;
  double progress = 0.0;  // 0..1
  QString status;
  std::function<void()> changed;  // set by the runner: redraws the progress

  void report(double fraction, const QString& text) {
    progress = fraction;
    status = text;
    if (changed) changed();
  }
};

// The job's outcome: the files it wrote, or why it failed.
using JobFunction = std::function<QCoro::Task<Result<QStringList>>(JobSlot& slot)>;

// The folder a file's outputs go to: `outDir`, or the file's own folder.
QString outputFolderFor(const QString& file, const QString& outDir);

// Two files whose outputs would have the same names (the same name without
// extension, in the same output folder): a usage error naming them.
std::optional<QString> clashingOutputs(const QStringList& files, const QString& outDir);

// Runs `work` for every file, `jobs` at a time, until all ended or a
// termination signal came. Answers the exit status: 0 every file succeeded,
// 1 some failed (each named on stderr), 130 interrupted.
int runJobs(const QStringList& files, const QString& outDir, int jobs, const JobFunction& work);

}  // namespace tessaly::cli
