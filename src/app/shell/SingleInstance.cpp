/*
 * Uses a named local socket as the per-user lock: whoever can connect is a later start and hands
 * over its link, whoever cannot becomes the listener.
 */
#include "app/shell/SingleInstance.h"

#include <unistd.h>
#include <QLocalSocket>
#include <QPointer>

namespace tessaly {

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

QString SingleInstance::defaultName() {
  // The user id keeps the instances of different users on one machine apart.
  return QStringLiteral("tessaly-workstation-%1").arg(getuid());
}

bool SingleInstance::forwardToRunningInstance(const QUrl& link) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (socket.waitForConnected(500)) {
    // The newline ends the message, as the receiver waits for a full line. An empty link sends
    // just the newline, which the scheme test there drops.
    socket.write(link.toEncoded() + '\n');
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
  }
  // Nobody listens: a stale socket of a crashed run may remain.
  QLocalServer::removeServer(name_);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  server_.listen(name_);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = server_.nextPendingConnection()) {
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      connect(client, &QLocalSocket::readyRead, this, [this, client] {
        while (client->canReadLine()) {
          const QUrl link = QUrl::fromEncoded(client->readLine().trimmed());
          if (link.scheme() == "tessaly") emit linkReceived(link);
        }
      });
    }
  });
  return false;
}

}  // namespace tessaly
