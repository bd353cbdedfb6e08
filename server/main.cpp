// tessaly-server: the local analysis server and hosted-backend stand-in.
// Without a sub-command it serves until SIGINT or SIGTERM; with one it runs
// an administration command on the data folder and exits.

#include <pthread.h>
#include <csignal>
#include <iostream>

#include "server/admin/AdminCommands.h"
#include "server/backend/ClientSettings.h"
#include "server/http/Log.h"
#include "server/http/ServerApp.h"
#include "server/http/StandardModules.h"

using namespace tessaly::server;

namespace {

// Starts the program: the command line is parsed, the data context is opened, and then either the
// server runs or one administration command does. When serving, the stop signals are blocked
// before the app starts, and the main thread then waits for one of them and stops the app. Once
// the server is up, its anon key is offered to the workstation's settings file, where a failure is
// only logged.
void announceClientSettings(ServerApp& app) {
  const ServerContext& context = app.context();
  if (!context.options.updateClientSettings) return;
  const auto file = context.options.clientSettingsFile;
  switch (offerAnonKeyToWorkstation(file, context.secrets.anonKey, app.baseUrl())) {
    case ClientSettingsUpdate::Written:
      logInfo("wrote the anon key and server URLs to " + file.string());
      break;
    case ClientSettingsUpdate::AlreadyHasKey:
      break;
    case ClientSettingsUpdate::HoldsOtherKey:
      logWarning(file.string() +
                 " holds another anon key; the workstation will be refused until it gets the key "
                 "of `tessaly-server anon-key`");
      break;
    case ClientSettingsUpdate::Failed:
      logWarning("could not update " + file.string() +
                 "; give the workstation the key of `tessaly-server anon-key`");
      break;
  }
}

int serve(std::unique_ptr<ServerContext> context) {
  // Signals are taken by sigwait below, never by a handler on a random thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must come before the app starts: new threads inherit this mask, and an unblocked thread could
  // take the signal and end the process before sigwait sees it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the client has closed then returns an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  ServerApp app(std::move(context));
  addStandardModules(app);
  try {
    app.start();
  } catch (const std::exception& error) {
    logError(error.what());
    return 1;
  }
  logInfo("tessaly-server listening on " + app.baseUrl() + ", data in " +
          app.context().dataFolder.root.string());
  const std::string& bind = app.context().options.bindAddress;
  if (bind != "127.0.0.1" && bind != "::1" && bind != "localhost")
    logWarning("listening beyond this machine on " + bind + ": requests and passwords travel unencrypted");
  announceClientSettings(app);
  int received = 0;
  // Blocks the main thread until either signal arrives; both lead to the same orderly stop.
  sigwait(&signals, &received);
  logInfo("stopping");
  app.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.showHelp) {
    std::cout << usageText();
    return 0;
  }
  if (!line.error.empty()) {
    std::cerr << "tessaly-server: " << line.error << "\n\n" << usageText();
    // 2 stands for a wrong command line, 1 for a failure while opening or running.
    return 2;
  }
  // Administration commands run with the quiet log whatever the options say.
  setQuietLog(line.options.quiet || !line.command.empty());
  try {
    auto context = openServerContext(line.options);
    // Ownership moves into serve, whereas a command only borrows the context, which then lives
    // until main returns.
    if (line.command.empty()) return serve(std::move(context));
    return runAdminCommand(line.command, *context, readPasswordFromTerminalOrStdin, std::cout, std::cerr);
  } catch (const std::exception& error) {
    std::cerr << "tessaly-server: " << error.what() << "\n";
    return 1;
  }
}
