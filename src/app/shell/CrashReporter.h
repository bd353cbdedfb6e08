#pragma once
// Crash reports: on a fatal signal or an uncaught exception the program
// writes a report with a backtrace into its data folder before it dies; at
// the next start the pending reports are sent to the crash-report endpoint
// and deleted once it accepted them.

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace tessaly {

class CrashReporter {
 public:
  // Installs the handlers; reports go to `folder` (created when missing).
  // Call once, early, on the main thread.
  static void install(const QString& folder, const QString& versionLine);

  // Sends every pending report in `folder` to `endpoint` (POST, text body),
  // deleting each that was accepted. Answers how many were delivered.
  static QCoro::Task<int> sendPendingReports(QString folder, QUrl endpoint);

  // The report file name prefix; reports are "<prefix><start time>-<pid>.txt".
  static constexpr const char* kPrefix = "crash-";
};

}  // namespace tessaly
