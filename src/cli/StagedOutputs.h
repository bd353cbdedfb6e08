#pragma once
// The output files of one input file, written as a group: each is first
// written to a hidden temporary file in the output folder, and only when all
// of them are complete are they renamed onto their names. An interrupted or
// failed job therefore leaves no output at all, never a half-written one.
// Main thread.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QIODevice;

#include "core/util/Result.h"

namespace tessaly::cli {

class StagedOutputs {
 public:
  explicit StagedOutputs(QString folder);
  ~StagedOutputs();  // discards what was not committed
  StagedOutputs(const StagedOutputs&) = delete;
  StagedOutputs& operator=(const StagedOutputs&) = delete;

  const QString& folder() const { return folder_; }
  // Where `fileName` ends up once committed.
  QString finalPath(const QString& fileName) const;

  // Writes `bytes` to a temporary file for `fileName`; answers its final path.
  Result<QString> stage(const QString& fileName, const QByteArray& bytes);
  // The same with a copy of the file at `sourcePath`, streamed.
  Result<QString> stageCopy(const QString& fileName, const QString& sourcePath);

  // Renames every staged file onto its name (replacing a file there); answers
  // the final paths.
  Result<QStringList> commit();
  // Removes every staged temporary file.
  void discard();

 private:
  struct Staged {
    QString temporaryPath;
    QString finalPath;
  };
  Result<QString> stageFrom(const QString& fileName, const std::function<bool(QIODevice&, QString&)>& write);

  QString folder_;
  std::vector<Staged> staged_;
};

}  // namespace tessaly::cli
