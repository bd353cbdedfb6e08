/*
 * Turns SIGINT and SIGTERM into a normal quit by passing a byte through a socket pair from the
 * signal handler to the event loop.
 */
#include "app/shell/QuitOnSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

namespace tessaly {
namespace {

int gSignalPipe[2] = {-1, -1};

// Only an async-signal-safe write: the event loop does the rest.
void onTerminationSignal(int signal) {
  const char byte = static_cast<char>(signal);
  if (::write(gSignalPipe[1], &byte, 1) < 0) return;
}

}  // namespace

void quitOnTerminationSignals(QObject* parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
    char byte = 0;
    // Takes the byte out, otherwise the notifier would keep firing.
    if (::read(gSignalPipe[0], &byte, 1) < 0) return;
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Registered last, once the sockets and the notifier that the handler depends on exist.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tessaly
