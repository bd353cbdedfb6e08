/*
 * Collects finished temporary files in staged_ and moves them to their final names in one pass.
 * stage and stageCopy supply only the writing step; stageFrom handles the folder, the temporary
 * file and its errors, and adds an entry once the content is fully written. commit or discard then
 * empties the list, and the destructor discards what remains.
 */
#include "cli/StagedOutputs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessaly::cli {

StagedOutputs::StagedOutputs(QString folder) : folder_(std::move(folder)) {}

StagedOutputs::~StagedOutputs() {
  discard();
}

QString StagedOutputs::finalPath(const QString& fileName) const {
  return QDir(folder_).filePath(fileName);
}

Result<QString> StagedOutputs::stageFrom(const QString& fileName,
                                         const std::function<bool(QIODevice&, QString&)>& write) {
  if (!QDir().mkpath(folder_)) return Error{"cannot create the folder " + folder_.toStdString()};
  // Hidden and marked as partial, in the same folder so the rename is atomic.
  QTemporaryFile file(QDir(folder_).filePath("." + fileName + ".XXXXXX.part"));
  file.setAutoRemove(true);
  if (!file.open())
    return Error{"cannot write in " + folder_.toStdString() + ": " + file.errorString().toStdString()};
  QString error;
  // The flush brings out errors still held back by buffering, such as a full disk, before the file
  // counts as complete. A writer that leaves error empty gets the temporary file's own message.
  if (!write(file, error) || !file.flush()) {
    if (error.isEmpty()) error = file.errorString();
    return Error{"cannot write " + finalPath(fileName).toStdString() + ": " + error.toStdString()};
  }
  file.close();
  // An ordinary output file, not the private one a temporary file starts as.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                      QFileDevice::ReadOther);
  // From here the file outlives this function and is tracked by staged_; until now an early return
  // had it deleted automatically.
  file.setAutoRemove(false);
  staged_.push_back({file.fileName(), finalPath(fileName)});
  return staged_.back().finalPath;
}

Result<QString> StagedOutputs::stage(const QString& fileName, const QByteArray& bytes) {
  return stageFrom(fileName, [&bytes](QIODevice& out, QString&) { return out.write(bytes) == bytes.size(); });
}

Result<QString> StagedOutputs::stageCopy(const QString& fileName, const QString& sourcePath) {
  return stageFrom(fileName, [&sourcePath](QIODevice& out, QString& error) {
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
      error = source.errorString();
      return false;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
      const qint64 read = source.read(buffer.data(), buffer.size());
      if (read < 0) {
        error = source.errorString();
        return false;
      }
      // A read of 0 bytes is the end of the source, so an empty source gives an empty output
      // rather than an error.
      if (read == 0) return true;
      if (out.write(buffer.constData(), read) != read) return false;
    }
  });
}

Result<QStringList> StagedOutputs::commit() {
  QStringList written;
  for (const Staged& file : staged_) {
    // std::rename replaces an existing file on POSIX systems, where QFile::rename would refuse.
    if (std::rename(QFile::encodeName(file.temporaryPath).constData(),
                    QFile::encodeName(file.finalPath).constData()) != 0) {
      // Read before discard, whose file removals may change errno.
      const std::string error = std::strerror(errno);
      discard();
      return Error{"cannot write " + file.finalPath.toStdString() + ": " + error};
    }
    written << file.finalPath;
  }
  staged_.clear();
  return written;
}

void StagedOutputs::discard() {
  for (const Staged& file : staged_) QFile::remove(file.temporaryPath);
  staged_.clear();
}

}  // namespace tessaly::cli
