#pragma once
// Runs the built tessaly-cli with a home, configuration and temporary folder
// of its own (so no user setting or preference is read or written).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace tessaly::test {

struct CliRun {
  int exitCode = -1;
  QString out;
  QString err;
};

class CliProcess {
 public:
  CliProcess() {
    QDir(home_.path()).mkpath("tmp");
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("HOME", home_.path());
    environment_.insert("XDG_CONFIG_HOME", home_.filePath(".config"));
    environment_.insert("XDG_DATA_HOME", home_.filePath(".local/share"));
    environment_.insert("TMPDIR", tmpFolder());
  }

  QString tmpFolder() const { return home_.filePath("tmp"); }

  void start(QProcess& process, const QStringList& arguments) const {
    process.setProcessEnvironment(environment_);
    process.start(TESSALY_CLI_BIN, arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
  }

  // Runs to the end; the cap only bounds a hang (the real server may take
  // minutes on a loaded machine).
  CliRun run(const QStringList& arguments, int capMs = 480000) const {
    QProcess process;
    start(process, arguments);
    const bool finished = process.waitForFinished(capMs);
    EXPECT_TRUE(finished) << "tessaly-cli did not finish";
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

 private:
  QTemporaryDir home_;
  QProcessEnvironment environment_;
};

inline QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// The names in `folder`, hidden files included.
inline QStringList folderEntries(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace tessaly::test
