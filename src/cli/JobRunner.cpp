/*
 * Drives a batch of coroutine jobs from the event loop, each in a heap-allocated JobSlot held in
 * running_. startNext fills the free places, launch starts a job, and finish records its outcome
 * and queues startNext again; the loop exits when nothing is left to run. run then works out from
 * next_ and running_ whether the batch completed or was cut short. clashingOutputs is a separate
 * check on the file list, which runJobs does not make itself.
 */
#include "cli/JobRunner.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <map>

#include "app/shell/QuitOnSignals.h"
#include "cli/CliArguments.h"
#include "cli/ProgressDisplay.h"

namespace tessaly::cli {
namespace {

class Runner {
 public:
  Runner(const QStringList& files, const QString& outDir, int jobs, const JobFunction& work)
      : files_(files),
        outDir_(outDir),
        jobs_(jobs),
        work_(work),
        display_(files.size(), ::isatty(STDERR_FILENO)) {}

  int run() {
    // Queued because QCoreApplication::exit has no effect before exec: with an empty list, a
    // direct call would ask to quit too early and the loop would not end.
    QTimer::singleShot(0, [this] { startNext(); });
    QCoreApplication::exec();
    if (next_ == files_.size() && running_.empty()) return failures_ == 0 ? kExitSuccess : kExitSomeFailed;
    abandonRunning();
    return kExitInterrupted;
  }

 private:
  void startNext() {
    while (static_cast<int>(running_.size()) < jobs_ && next_ < files_.size()) launch(files_[next_++]);
    if (running_.empty()) QCoreApplication::exit(0);
  }

  void launch(const QString& file) {
    // The slot is in running_ before the job starts, since a job that ends without suspending
    // calls finish at once, and finish looks it up there. Raw pointers to it stay valid when the
    // vector grows because the slot itself lives on the heap.
    running_.push_back(std::make_unique<JobSlot>(file, outputFolderFor(file, outDir_)));
    JobSlot* slot = running_.back().get();
    slot->changed = [this, slot] { display_.changed(*slot, runningView()); };
    display_.started(*slot);
    runOne(slot);
  }

  QCoro::Task<> runOne(JobSlot* slot) {
    if (!slot->documents.isValid()) {
      finish(slot, Error{"cannot make a temporary folder"});
      co_return;
    }
    // GCC 12 miscompiles co_await inside a conditional expression: kept apart.
    Result<QStringList> outcome = co_await work_(*slot);
    finish(slot, outcome);
  }

  void finish(JobSlot* slot, const Result<QStringList>& outcome) {
    slot->changed = nullptr;
    const auto it =
        std::find_if(running_.begin(), running_.end(), [slot](const auto& s) { return s.get() == slot; });
    // Taken out of running_ but kept alive to the end of the function: the display still reads it,
    // while runningView no longer lists it.
    std::unique_ptr<JobSlot> ended = std::move(*it);
    running_.erase(it);
    if (outcome) {
      display_.succeeded(*ended, *outcome, runningView());
    } else {
      ++failures_;
      ended->outputs.discard();
      display_.failed(*ended, QString::fromStdString(outcome.error()), runningView());
    }
    // Not from inside the job's own frame: the next jobs start on the loop.
    QTimer::singleShot(0, [this] { startNext(); });
  }

  // The loop ended under a signal: the running jobs are suspended for good.
  // Their temporary files and folders go; their frames (which still refer
  // to the slots) are left alone, and the process ends.
  void abandonRunning() {
    display_.interrupted(static_cast<int>(running_.size()));
    for (std::unique_ptr<JobSlot>& slot : running_) {
      slot->changed = nullptr;
      slot->outputs.discard();
      slot->documents.remove();
      (void)slot.release();
    }
    running_.clear();
  }

  std::vector<const JobSlot*> runningView() const {
    std::vector<const JobSlot*> view;
    for (const auto& slot : running_) view.push_back(slot.get());
    return view;
  }

  const QStringList& files_;
  const QString& outDir_;
  int jobs_;
  const JobFunction& work_;
  ProgressDisplay display_;
  qsizetype next_ = 0;
  std::vector<std::unique_ptr<JobSlot>> running_;
  int failures_ = 0;
};

}  // namespace

QString outputFolderFor(const QString& file, const QString& outDir) {
  return outDir.isEmpty() ? QFileInfo(file).absolutePath() : QDir(outDir).absolutePath();
}

std::optional<QString> clashingOutputs(const QStringList& files, const QString& outDir) {
  std::map<QString, QString> firstByBase;
  for (const QString& file : files) {
    // completeBaseName drops only the last extension: song.wav and song.flac clash in one folder,
    // take.v1.wav and take.v2.wav do not. The same file given twice clashes as well.
    const QString base = QDir(outputFolderFor(file, outDir)).filePath(QFileInfo(file).completeBaseName());
    const auto [it, added] = firstByBase.emplace(base, file);
    if (!added) return it->second + " and " + file + " would write the same output files";
  }
  return std::nullopt;
}

int runJobs(const QStringList& files, const QString& outDir, int jobs, const JobFunction& work) {
  quitOnTerminationSignals(QCoreApplication::instance());
  Runner runner(files, outDir, jobs, work);
  return runner.run();
}

}  // namespace tessaly::cli
