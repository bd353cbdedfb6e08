// Start-up of the Tessaly workstation.
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QStandardPaths>

#include "app/accounts/UserFolders.h"
#include "app/backend/BackendService.h"
#include "app/backend/RemoteLog.h"
#include "app/settings/AppSettings.h"
#include "app/shell/AudioSession.h"
#include "app/shell/BuildInfo.h"
#include "app/shell/CrashReporter.h"
#include "app/shell/DesktopIntegration.h"
#include "app/shell/EmbeddedServer.h"
#include "app/shell/QuitOnSignals.h"
#include "app/shell/SingleInstance.h"
#include "app/workspace/TessalyDAWState.h"
#include "audio/engine/AudioEngine.h"
#include "ui/accounts/AppGatekeeper.h"
#include "ui/accounts/GateScreens.h"
#include "ui/shell/DarkTheme.h"
#include "ui/workspace/IntroClip.h"
#include "ui/workspace/TessalyDAW.h"

namespace {

using namespace tessaly;

// Qt builds this folder from the organization and application names, so call it only after main
// has set both. It only forms the path and creates nothing.
QString dataPath(const QString& name) {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(name);
}

// Everything that waits on the network runs here, after the window shows
// its loading view.
QCoro::Task<> startUp(QMainWindow& window, EmbeddedServer& server, SingleInstance& instance, QString link) {
  AppSettings settings = loadAppSettings();
  if (settings.embeddedServer && EmbeddedServer::isLocal(QUrl(settings.backendUrl))) {
    const QUrl local(settings.backendUrl);
    // Awaited before the settings are read again, since the backend below is built from the
    // reloaded key.
    co_await server.ensureRunning(local);
    settings = loadAppSettings();  // a first start of the server wrote its anon key
  }
  const QString crashFolder = dataPath("crash-reports");
  const QUrl crashEndpoint(settings.crashReportUrl);
  CrashReporter::sendPendingReports(crashFolder, crashEndpoint);  // not awaited
  auto* backend = new BackendService(QUrl(settings.backendUrl), settings.backendAnonKey,
                                     dataPath("auth/session.json"), &window);
  // Connected before the first wait on the backend, so a link passed on by a second launch during
  // sign-in is not missed.
  QObject::connect(&instance, &SingleInstance::linkReceived, backend,
                   [backend](const QUrl& url) { backend->handleAuthCallback(url); });
  auto* remoteLog = new RemoteLog(*backend);
  // The log is given no parent here; the window's destruction frees it.
  QObject::connect(&window, &QObject::destroyed, [remoteLog] { delete remoteLog; });
  // Copied out of the settings, which are local to this coroutine, so that the factory below can
  // hold them by value and still be called after it ends.
  const QString analysisServerUrl = settings.analysisServerUrl;
  const QString adminEmail = settings.adminEmail;
  const auto makeWorkspace = [backend, remoteLog, analysisServerUrl,
                              adminEmail](QWidget* parent) -> QWidget* {
    // The workspace is made for a signed-in user, who keeps their own
    // autosave and cache.
    const auto session = backend->currentSession();
    // Worked out on each call of the factory, so a workspace made after a change of user gets that
    // user's folder. Without a session the user id is empty.
    const QString documents =
        userDocumentsFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                            session ? session->userId : QString());
    WorkspaceServices services{audio::AudioEngine::shared(),
                               [remoteLog](const QString& message, const QString& severity) {
                                 remoteLog->logToSupabase(message, severity);
                               },
                               documents};
    services.apiBaseUrl = analysisServerUrl;
    services.adminEmail = adminEmail;
    // Looks the session up at each request instead of storing the token, so a renewed token is
    // used at once. Signed out, it gives an empty string.
    services.accessToken = [backend] {
      const auto session = backend->currentSession();
      return session ? session->accessToken : QString();
    };
    auto* workspace = new TessalyDAW(*backend, std::move(services), nullptr, parent);
    // Queued, so the quit runs from the event loop after the workspace has finished the code that
    // emitted the signal.
    QObject::connect(workspace, &TessalyDAW::quitRequested, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    workspace->playIntroClip();
    return workspace;
  };
  auto* gate = new AppGatekeeper(*backend, makeWorkspace, &window);
  // Takes the place of the loading view, which the main window then disposes of.
  window.setCentralWidget(gate);
  // The link from the command line is handled only after initialization has finished.
  co_await backend->initialize();
  if (!link.isEmpty()) {
    const QUrl recoveryLink(link);
    co_await backend->handleAuthCallback(recoveryLink);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tessaly::preferFfmpegMediaBackend();
  QApplication app(argc, argv);
  // Qt's media back end reports its decoder set-up for the start-up clip in
  // uncategorised debug lines; like ours, they stay off unless
  // QT_LOGGING_RULES turns them on.
  QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
  // The names must be set before the first dataPath call, which depends on them.
  QApplication::setOrganizationName("Tessaly");
  QApplication::setApplicationName("Tessaly");
  QApplication::setApplicationVersion(buildVersion());

  const QString link = linkArgument(QApplication::arguments());
  SingleInstance instance(SingleInstance::defaultName());
  // A second launch hands its link to the running instance and leaves here, before it touches the
  // crash reporter, the audio engine or the window.
  if (instance.forwardToRunningInstance(QUrl(link))) return 0;

  quitOnTerminationSignals(&app);
  // Installed ahead of the audio set-up, so a crash there is covered too.
  CrashReporter::install(dataPath("crash-reports"), "Tessaly " + QApplication::applicationVersion());
  configureAudioSession();
  audio::AudioEngine& engine = audio::AudioEngine::shared();
  engine.setLogSink([](audio::LogLevel level, const std::string& text) {
    if (level == audio::LogLevel::info)
      qInfo().noquote() << QString::fromStdString(text);
    else
      qWarning().noquote() << QString::fromStdString(text);
  });
  // A failed start is only logged; the window still opens.
  if (const auto started = engine.init(); !started.ok())
    qWarning().noquote() << "Audio engine failed to start:" << QString::fromStdString(started.error());
  applyDarkTheme(app);
  installLinkHandler(QApplication::applicationFilePath());

  QMainWindow window;
  window.setWindowTitle("Tessaly");
  window.resize(1280, 800);
  window.setCentralWidget(new LoadingView(&window));
  window.show();

  // The server program is expected beside the application's own. Constructing this object comes
  // first; startUp decides whether the server is needed.
  EmbeddedServer server(QDir(QApplication::applicationDirPath()).filePath("tessaly-server"));
  // Runs up to its first real wait and resumes inside app.exec(). The window, server and instance
  // go in by reference and live until main returns, while the link is copied into the coroutine.
  auto starting = startUp(window, server, instance, link);
  const int status = app.exec();
  // The engine stops after the event loop has ended, while the window and server still exist.
  engine.deinit();
  return status;
}
