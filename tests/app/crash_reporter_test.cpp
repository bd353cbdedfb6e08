/*
 * Crashes a child process on purpose, reads the report it leaves, and sends that report to an
 * in-process server that refuses once and then accepts. The report folder is the only link between
 * the crash and the sending.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>

#include "ScriptedHttpServer.h"
#include "app/shell/CrashReporter.h"

namespace tessaly {
namespace {

QStringList pendingReports(const QString& folder) {
  return QDir(folder).entryList({"crash-*.txt"}, QDir::Files);
}

TEST(CrashReporter, AFatalSignalLeavesAReportThatIsSentAtTheNextStart) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("crash-reports");
  // The block runs in a child process, so the signal ends only the child. KilledBySignal also
  // requires that the process still dies of SIGSEGV after the report is written, not by an
  // ordinary exit.
  EXPECT_EXIT(
      {
        CrashReporter::install(folder, "Tessaly 0.1.0 (test)");
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const QStringList reports = pendingReports(folder);
  ASSERT_EQ(reports.size(), 1);
  QFile report(QDir(folder).filePath(reports[0]));
  ASSERT_TRUE(report.open(QIODevice::ReadOnly));
  const QByteArray text = report.readAll();
  report.close();
  EXPECT_TRUE(text.contains("Tessaly 0.1.0 (test)"));
  EXPECT_TRUE(text.contains("SIGSEGV"));
  EXPECT_TRUE(text.contains("Backtrace:"));

  test::ScriptedHttpServer server;
  int attempts = 0;
  std::string received;
  server.handle("POST", "/crash", [&](const httplib::Request& req, httplib::Response& res) {
    // The first attempt gets 503, the second 200.
    res.status = ++attempts == 1 ? 503 : 200;
    received = req.body;
  });
  server.start();
  const QUrl endpoint(QString::fromStdString(server.baseUrl() + "/crash"));
  // The result counts the reports the server accepted, so the refused attempt gives 0.
  EXPECT_EQ(QCoro::waitFor(CrashReporter::sendPendingReports(folder, endpoint)), 0);
  EXPECT_EQ(pendingReports(folder).size(), 1);  // refused: kept for later
  EXPECT_EQ(QCoro::waitFor(CrashReporter::sendPendingReports(folder, endpoint)), 1);
  EXPECT_TRUE(pendingReports(folder).isEmpty());
  EXPECT_EQ(QByteArray::fromStdString(received), text);
}

}  // namespace
}  // namespace tessaly
