#pragma once
// Starts the bundled tessaly-server for the length of this run when the
// configured server is on this machine and nothing answers there. UI thread.

#include <QObject>
#include <QProcess>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace tessaly {

class EmbeddedServer : public QObject {
  Q_OBJECT
 public:
  explicit EmbeddedServer(QString serverExecutable, QObject* parent = nullptr);
  ~EmbeddedServer() override;

  // True when `url` names this machine (127.0.0.1, ::1, localhost).
  static bool isLocal(const QUrl& url);
  // Where the bundled server leaves its mail (password-reset links) when it
  // runs with its default data folder, with the home folder shown as "~":
  // e.g. "~/.local/share/tessaly-server/outbox".
  static QString defaultOutboxFolder();

  // Makes sure something answers at `url`: when it is local and silent, starts
  // the server there and waits up to `startTimeoutMs` for its first answer.
  // Answers whether a server answers now.
  QCoro::Task<bool> ensureRunning(QUrl url, int startTimeoutMs = 15000);

  bool startedHere() const { return process_.state() != QProcess::NotRunning; }

 private:
  QCoro::Task<bool> answers(QUrl url);

  QString executable_;
  QProcess process_;
};

}  // namespace tessaly
