/*
 * Holds what the jobs of one run share and runs them. runSessionJobs first refuses clashing
 * outputs, then opens the session and hands each file to the job runner with that session. The
 * session settles the server address once, in its constructor, and opens the engine before it asks
 * the server. Workspaces made from it use that engine and address, so makeWorkspace belongs after
 * a successful open.
 */
#include "cli/CliSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>
#include <cstdio>

#include <qcoro/qcorotask.h>
#include <QCoroTimer>

#include "app/settings/AppSettings.h"

namespace tessaly::cli {
namespace {

QString bundledServerPath() {
  return QDir(QCoreApplication::applicationDirPath()).filePath("tessaly-server");
}

}  // namespace

CliSession::CliSession(QString serverUrl, bool verbose)
    : serverUrl_(std::move(serverUrl)), verbose_(verbose), server_(bundledServerPath()) {
  const AppSettings settings = loadAppSettings();
  if (serverUrl_.isEmpty()) serverUrl_ = settings.analysisServerUrl;
  while (serverUrl_.endsWith('/')) serverUrl_.chop(1);
  embeddedAllowed_ = settings.embeddedServer;
}

CliSession::~CliSession() {
  engine_.deinit();
}

Result<bool> CliSession::openEngineOnly() {
  audio::EngineOptions options;
  options.output = audio::EngineOptions::Output::offline;
  // Set before init, so that the engine's own lines are dropped from the start and do not mix with
  // the command's output.
  engine_.setLogSink([](audio::LogLevel, const std::string&) {});
  if (const Status started = engine_.init(options); !started)
    return Error{"the audio engine cannot start: " + started.error()};
  return true;
}

Result<bool> CliSession::open() {
  // The engine comes up first and the address is checked before any request, so a mistyped scheme
  // fails at once instead of as a silent server.
  if (auto engine = openEngineOnly(); !engine) return engine;
  const QUrl url(serverUrl_);
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https"))
    return Error{"\"" + serverUrl_.toStdString() + "\" is not an http(s) address"};
  bool answers = false;
  if (embeddedAllowed_) {
    answers = QCoro::waitFor(server_.ensureRunning(url));
  } else {
    EmbeddedServer probeOnly{QString()};  // no executable: only asks
    answers = QCoro::waitFor(probeOnly.ensureRunning(url));
  }
  if (!answers) return Error{"no analysis server answers at " + serverUrl_.toStdString()};
  return true;
}

std::unique_ptr<TessalyDAWState> CliSession::makeWorkspace(const QString& documentsFolder) {
  WorkspaceTiming timing;
  // A server on this machine is asked more often than a remote one.
  if (EmbeddedServer::isLocal(QUrl(serverUrl_))) timing.pollIntervalMs = 500;
  // The largest int is about 24.8 days in milliseconds, longer than a run is expected to last.
  timing.autoSaveDebounceMs = std::numeric_limits<int>::max();
  // Copied to a local so that the log function captures the value and not the session.
  const bool verbose = verbose_;
  auto log = [verbose](const QString& message, const QString& severity) {
    if (verbose)
      std::fprintf(stderr, "[%s] %s\n", severity.toLocal8Bit().constData(),
                   message.toLocal8Bit().constData());
  };
  WorkspaceServices services{engine_, log, documentsFolder, serverUrl_};
  services.timing = timing;
  return std::make_unique<TessalyDAWState>(std::move(services));
}

// Both signals write the same field, so the newest text wins whichever kind it was. With `this` as
// context, the connections end with the recorder.
MessageRecorder::MessageRecorder(TessalyDAWState& workspace) {
  connect(&workspace, &TessalyDAWState::saveConfirmation, this,
          [this](const QString& text, bool) { last_ = text; });
  connect(&workspace, &TessalyDAWState::toneMessage, this,
          [this](const QString& text, MessageTone) { last_ = text; });
}

int runSessionJobs(const CliOptions& options, bool needsServer,
                   const std::function<QCoro::Task<Result<QStringList>>(CliSession&, JobSlot&)>& work) {
  // Checked before the session exists, so a clash costs neither an engine nor a server start.
  if (const auto clash = clashingOutputs(options.files, options.outDir)) {
    std::fprintf(stderr, "tessaly-cli: %s\n", clash->toLocal8Bit().constData());
    return kExitUsage;
  }
  CliSession session(options.serverUrl, options.verbose);
  const auto opened = needsServer ? session.open() : session.openEngineOnly();
  if (!opened) {
    std::fprintf(stderr, "tessaly-cli: %s\n", opened.error().c_str());
    return kExitSomeFailed;
  }
  // Captures `work` and `session` by reference; both live until runJobs returns.
  const JobFunction job = [&work, &session](JobSlot& slot) { return work(session, slot); };
  return runJobs(options.files, options.outDir, options.jobs, job);
}

// Tests before the first sleep, so a condition that already holds costs no delay; otherwise it is
// tested about every 50 ms. Whatever `condition` refers to must stay alive until then.
QCoro::Task<> waitUntil(std::function<bool()> condition) {
  // Checked between turns of the event loop, never inside a change step,
  // so the caller may end the workspace as soon as it holds.
  while (!condition()) co_await QCoro::sleepFor(std::chrono::milliseconds(50));
}

// With dots and slashes excluded, a key can add neither a folder nor an extension: "lead_vocals"
// passes, "../x" and "Vocals" do not.
std::optional<QString> stemFileComponent(const std::string& stemKey) {
  if (stemKey.empty() || stemKey.size() > 64) return std::nullopt;
  for (char c : stemKey)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return std::nullopt;
  return QString::fromStdString(stemKey);
}

}  // namespace tessaly::cli
