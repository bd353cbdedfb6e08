/*
 * Probes a server address over HTTP and, when it is local and silent, runs the server as a child
 * process and polls until it answers. The child is bound to this object: destroying it stops the
 * server. A server that was already answering is never started here and so is left alone on exit.
 */
#include "app/shell/EmbeddedServer.h"

#include <sys/prctl.h>

#include <csignal>

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStandardPaths>

#include <qcoro/qcorotimer.h>

#include "app/net/HttpClient.h"

namespace tessaly {

EmbeddedServer::EmbeddedServer(QString serverExecutable, QObject* parent)
    : QObject(parent), executable_(std::move(serverExecutable)) {
  process_.setProcessChannelMode(QProcess::ForwardedChannels);
  // The server lives only as long as this program, even when it is killed.
  process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

EmbeddedServer::~EmbeddedServer() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();  // SIGTERM: the server stops cleanly
  // Gives the server five seconds to finish after SIGTERM, blocking the thread meanwhile, before
  // it is killed.
  if (!process_.waitForFinished(5000)) process_.kill();
}

bool EmbeddedServer::isLocal(const QUrl& url) {
  const QString host = url.host().toLower();
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

QString EmbeddedServer::defaultOutboxFolder() {
  // The server's own rule: $XDG_DATA_HOME, else ~/.local/share.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  QString folder = QDir(data).filePath(QStringLiteral("tessaly-server/outbox"));
  const QString home = QDir::homePath();
  // Turns /home/me/.local/share into ~/.local/share. The slash in the test keeps a sibling such as
  // /home/me2 from matching.
  if (folder.startsWith(home + "/")) folder = "~" + folder.mid(home.size());
  return folder;
}

QCoro::Task<bool> EmbeddedServer::answers(QUrl url) {
  QNetworkAccessManager network;
  const QByteArray verb = "GET";
  const QNetworkRequest request(url);
  const QByteArray noBody;
  const auto response =
      co_await sendHttpRequest(network, verb, request, noBody, std::chrono::milliseconds(1500));
  // Tests for an answer, not for success: an error status such as 404 still shows that something
  // is listening.
  co_return response.answered();
}

QCoro::Task<bool> EmbeddedServer::ensureRunning(QUrl url, int startTimeoutMs) {
  if (co_await answers(url)) co_return true;
  if (!isLocal(url)) co_return false;
  if (!QFileInfo(executable_).isExecutable()) {
    qWarning().noquote() << "No analysis server answers at" << url.toString() << "and" << executable_
                         << "is missing.";
    co_return false;
  }
  // A URL without a port falls back to 8765, the port of the default server address.
  const int port = url.port(8765);
  process_.start(executable_, {"--bind", url.host(), "--port", QString::number(port)});
  if (!process_.waitForStarted(3000)) {
    qWarning().noquote() << "Could not start" << executable_ << ":" << process_.errorString();
    co_return false;
  }
  qInfo().noquote() << "Started the local tessaly-server on port" << port;
  QElapsedTimer clock;
  clock.start();
  // Ends early when the child exits, for example because it could not bind the port. The time
  // limit is checked between probes, so a slow probe can run past it.
  while (clock.elapsed() < startTimeoutMs && process_.state() == QProcess::Running) {
    if (co_await answers(url)) co_return true;
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
  }
  qWarning().noquote() << "The local tessaly-server did not answer in time.";
  co_return false;
}

}  // namespace tessaly
