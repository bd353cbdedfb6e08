#pragma once
// The real tessaly-server on a free loopback port with a data folder of its
// own, for end-to-end tests. Needs TESSALY_SERVER_BIN (set by CMake).

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace tessaly::test {

class LocalServer {
 public:
  LocalServer() {
    QTcpServer probe;  // a free port for the server
    probe.listen(QHostAddress::LocalHost, 0);
    port_ = probe.serverPort();
  }
  ~LocalServer() {
    process_.terminate();
    process_.waitForFinished(5000);
  }

  QStringList globalOptions() const {
    return {"--data-dir", dir_.filePath("data"), "--client-settings", dir_.filePath("client.ini"),
            "--port",     QString::number(port_)};
  }
  // Runs an administration command; answers what it printed.
  QString run(const QStringList& command, const QByteArray& input = {}) {
    QProcess p;
    p.start(TESSALY_SERVER_BIN, globalOptions() + command);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(20000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }
  // Starts serving and waits until the port answers.
  void start() {
    process_.start(TESSALY_SERVER_BIN, globalOptions() + QStringList{"--quiet"});
    ASSERT_TRUE(process_.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    while (clock.elapsed() < 10000) {
      socket.connectToHost(QHostAddress::LocalHost, port_);
      if (socket.waitForConnected(200)) return;
      QTest::qWait(50);
    }
    FAIL() << "tessaly-server did not start";
  }
  void stop() {
    process_.terminate();
    process_.waitForFinished(5000);
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  QString file(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
  quint16 port_ = 0;
  QProcess process_;
};

}  // namespace tessaly::test
