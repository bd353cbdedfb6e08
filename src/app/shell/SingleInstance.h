#pragma once
// One workstation per user: a second start hands its tessaly:// link (if
// any) to the running one and exits. UI thread.

#include <QLocalServer>
#include <QObject>
#include <QUrl>

namespace tessaly {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QString name, QObject* parent = nullptr);

  // When another instance runs, gives it `link` and answers true (this one
  // should then exit). Otherwise starts listening and answers false.
  bool forwardToRunningInstance(const QUrl& link);

  static QString defaultName();

 signals:
  // A link handed over by a later start.
  void linkReceived(const QUrl& link);

 private:
  QString name_;
  QLocalServer server_;
};

}  // namespace tessaly
