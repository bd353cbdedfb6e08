/*
 * Writes a crash report from inside a dying process and uploads leftover reports in a later run.
 * Installation fills the static path and header buffers before it registers the handlers, which
 * read them without locking. Fatal signals and uncaught exceptions both end in the same report
 * writer, then let the process die. Uploading works only from the files in the folder, so it needs
 * no state from the run that crashed.
 */
#include "app/shell/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <csignal>
#include <cstring>
#include <exception>

#include "app/net/HttpClient.h"

namespace tessaly {
namespace {

// Everything the handlers need is prepared at install time: a fatal signal
// may only use async-signal-safe calls (open, write, backtrace_symbols_fd).
char gReportPath[4096];
char gHeader[512];
std::terminate_handler gPreviousTerminate = nullptr;

void writeText(int fd, const char* text) {
  if (::write(fd, text, std::strlen(text)) < 0) return;
}

// A process has one report path, and O_TRUNC means a second call in the same run would replace the
// first report.
void writeReport(const char* cause) {
  const int fd = ::open(gReportPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  writeText(fd, gHeader);
  writeText(fd, "Cause: ");
  writeText(fd, cause);
  writeText(fd, "\nBacktrace:\n");
  void* frames[64];
  const int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, fd);
  ::close(fd);
}

void onFatalSignal(int signal) {
  const char* name = signal == SIGSEGV   ? "SIGSEGV (invalid memory access)"
                     : signal == SIGABRT ? "SIGABRT (aborted)"
                     : signal == SIGFPE  ? "SIGFPE (arithmetic error)"
                     : signal == SIGILL  ? "SIGILL (illegal instruction)"
                     : signal == SIGBUS  ? "SIGBUS (bus error)"
                                         : "fatal signal";
  writeReport(name);
  std::signal(signal, SIG_DFL);  // die as the signal intends (core dump and all)
  // The signal is blocked while its handler runs, so the raised one takes effect when this
  // function returns, now with the default action.
  std::raise(signal);
}

void onTerminate() {
  // This text stays as it is when the exception does not derive from std::exception or when
  // terminate was called without one.
  static char cause[1024] = "uncaught exception";
  if (auto error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::snprintf(cause, sizeof cause, "uncaught exception: %s", e.what());
    } catch (...) {
    }
  }
  writeReport(cause);
  // Without this reset, the abort below would enter onFatalSignal and overwrite the report and its
  // exception text with a plain SIGABRT one.
  std::signal(SIGABRT, SIG_DFL);
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

}  // namespace

void CrashReporter::install(const QString& folder, const QString& versionLine) {
  QDir().mkpath(folder);
  // Gives a name such as crash-1700000000000-4242.txt; the process id keeps two starts in the same
  // millisecond apart.
  const QString path = QDir(folder).filePath(QStringLiteral("%1%2-%3.txt")
                                                 .arg(kPrefix)
                                                 .arg(QDateTime::currentMSecsSinceEpoch())
                                                 .arg(QCoreApplication::applicationPid()));
  std::snprintf(gReportPath, sizeof gReportPath, "%s", path.toLocal8Bit().constData());
  std::snprintf(gHeader, sizeof gHeader, "Tessaly crash report\n%s\nStarted: %s\n",
                versionLine.toUtf8().constData(),
                QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8().constData());
  void* warmUp[1];
  backtrace(warmUp, 1);  // loads the unwinder now, not inside a signal handler

  // After a stack overflow the normal stack has no room for a handler, so the handler runs on this
  // one. It is static because it must outlive install.
  static char alternateStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS}) sigaction(signal, &action, nullptr);
  gPreviousTerminate = std::set_terminate(onTerminate);
}

// Takes its arguments by value because the coroutine can outlive the caller's expressions. Reports
// go one at a time in name order, which the start time in the name makes oldest first.
QCoro::Task<int> CrashReporter::sendPendingReports(QString folder, QUrl endpoint) {
  const QStringList reports =
      QDir(folder).entryList({QString::fromLatin1(kPrefix) + "*.txt"}, QDir::Files, QDir::Name);
  QNetworkAccessManager network;
  int delivered = 0;
  for (const QString& name : reports) {
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // An unreadable report is left in place and does not hold up the others.
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = file.read(1024 * 1024);
    file.close();
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain; charset=utf-8");
    const QByteArray verb = "POST";
    const auto response = co_await sendHttpRequest(network, verb, request, text, std::chrono::seconds(20));
    if (!response.ok()) {
      qWarning().noquote() << "Crash report" << name << "not delivered yet:"
                           << (response.answered() ? QString::number(response.status)
                                                   : response.networkError);
      break;  // try the rest at the next start
    }
    // Deleted only after an accepted response, so a failed upload leaves the report for another
    // try.
    QFile::remove(path);
    ++delivered;
  }
  co_return delivered;
}

}  // namespace tessaly
