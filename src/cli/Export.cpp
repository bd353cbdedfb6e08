/*
 * Loads project archives into workspaces of their own and writes the parts asked for: master, stem
 * audio and MIDI. The load must succeed first, because all three parts draw on the state it fills.
 * The master reaches the job's staged outputs through the dialogs' save step, while stems and MIDI
 * are staged directly. One commit at the end publishes them together.
 */
#include "cli/Export.h"

#include <QFileInfo>
#include <cstdio>

#include "app/api/DawApiService.h"
#include "app/project/ProjectService.h"
#include "cli/CliDialogs.h"
#include "cli/CliSession.h"
#include "cli/JobRunner.h"
#include "core/export/MidiExport.h"

namespace tessaly::cli {
namespace {

// The export's own status is shown while there is one; otherwise, as during the load, the general
// message is used.
QString exportStatus(const TessalyDAWStateBase& s) {
  return QString::fromStdString(s.exportStatus.empty() ? s.statusMessage : s.exportStatus);
}

// Every stem audio file the archive held ("imported_" files of the load),
// under the archive's name.
Result<bool> stageStems(StagedOutputs& outputs, const QString& base, const TessalyDAWStateBase& s) {
  // Copies the cached files as they are, each keeping its extension: key "bass" of "song.v2.tsp",
  // cached as an .ogg, becomes "song.v2.bass.ogg".
  for (const auto& [key, path] : s.cachedStemPaths) {
    const auto component = stemFileComponent(key);
    if (!component) continue;  // the loader only unpacks safe names; never a path here
    const QString source = QString::fromStdString(path);
    auto staged = outputs.stageCopy(base + "." + *component + "." + QFileInfo(source).suffix(), source);
    if (!staged) return Error{staged.error()};
  }
  return true;
}

QCoro::Task<Result<QStringList>> exportProject(const CliOptions& options, CliSession& session,
                                               JobSlot& slot) {
  CliDialogs dialogs(slot.outputs, {}, {});
  std::unique_ptr<TessalyDAWState> workspace = session.makeWorkspace(slot.documents.path());
  DawApiService api(*workspace, dialogs);
  ProjectService projects(*workspace, dialogs);
  // Connected before the load, so that the reason for a refused archive or a failed master can be
  // returned as the job's error.
  const MessageRecorder messages(*workspace);
  TessalyDAWStateBase& s = workspace->base;
  QObject::connect(workspace.get(), &TessalyDAWState::changed, workspace.get(),
                   [&] { slot.report(s.progress, exportStatus(s)); });

  const QFileInfo info(slot.file);
  if (!info.isFile()) co_return Error{"no such file"};
  std::optional<PickedFile> picked = PickedFile{info.fileName(), info.absoluteFilePath(), {}};
  co_await projects.loadTessalyProject(std::move(picked));
  // Only a load that took the archive in names it as the project's file.
  if (s.projectFilePath != info.absoluteFilePath().toStdString())
    co_return Error{messages.lastOr(QStringLiteral("the archive could not be loaded")).toStdString()};

  const QString base = info.completeBaseName();
  if (options.master) {
    // Tested before the export call, so this case gets a clear message of its own.
    if (!s.originalMixBytes) co_return Error{"the archive holds no original audio to render a master from"};
    const QString format = options.format;
    co_await api.exportFinalMaster(format);
    // The path is set only when saveBytes has staged a file, so it serves as the proof of success
    // here. No other save runs before this point in the job unless the load itself makes one.
    if (!dialogs.savedPath())
      co_return Error{
          messages.lastOr(QStringLiteral("the master export ended without a file")).toStdString()};
  }
  if (options.stemAudio)
    if (auto staged = stageStems(slot.outputs, base, s); !staged) co_return Error{staged.error()};
  if (options.midi) {
    const std::vector<MidiExportStem> stems = midiStemsOf(s.allStemsNotes);
    // With no stems to put into it, the .mid is left out and the job goes on; this is not an
    // error.
    if (!stems.empty()) {
      const std::vector<std::uint8_t> midi = writeMidiFile(stems, s.tempoMap);
      const QByteArray bytes(reinterpret_cast<const char*>(midi.data()), static_cast<qsizetype>(midi.size()));
      if (auto staged = slot.outputs.stage(base + ".mid", bytes); !staged) co_return Error{staged.error()};
    }
  }
  // Has to stay last: each failure above returns before it, so a master already staged is not
  // published when, say, a stem cannot be copied.
  auto written = slot.outputs.commit();
  if (!written) co_return Error{written.error()};
  co_return *written;
}

}  // namespace

int runExport(const CliOptions& options) {
  // The master is the only part the server makes; stems and MIDI come from
  // the archive alone.
  return runSessionJobs(options, options.master, [&options](CliSession& session, JobSlot& slot) {
    return exportProject(options, session, slot);
  });
}

}  // namespace tessaly::cli
