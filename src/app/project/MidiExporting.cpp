// "Export MIDI": the notes of every stem as one Standard MIDI File with pitch
// bends, written on a worker thread from a copy of the notes and offered for
// saving.

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "app/project/ProjectService.h"
#include "app/workspace/BusyFlag.h"
#include "app/workspace/TessalyDAWState.h"
#include "core/export/MidiExport.h"
#include "core/export/ReportRules.h"

namespace tessaly {

QCoro::Task<> ProjectService::exportMidi() {
  // The service may be destroyed during either wait below, so running(self) is asked after each
  // one before a member is used again.
  QPointer<ProjectService> self(this);
  TessalyDAWStateBase& s = workspace_.base;
  std::vector<MidiExportStem> stems = midiStemsOf(s.allStemsNotes);
  // Tested before the exporting flag is set, so this early return has nothing to undo.
  if (stems.empty()) {
    workspace_.showSaveConfirmation(QStringLiteral("No notes to export as MIDI. Analyse a track first."));
    co_return;
  }
  // A second call while an export is under way ends here without a message.
  if (exporting_) co_return;
  exporting_ = true;
  // A local of the coroutine, so it lasts through the worker's run and the save dialog, up to
  // whichever co_return ends the call.
  const BusyFlag busy(
      workspace_, &TessalyDAWStateBase::isExporting,
      [](TessalyDAWStateBase& b) { b.exportStatus = "Writing MIDI file..."; },
      [](TessalyDAWStateBase& b) { b.exportStatus.clear(); });
  const QString suggested = QString::fromStdString(reportFileName(s.originalFileName, "notes"));
  // The worker owns its stems and a copy of the tempo map, so edits made on the UI thread
  // meanwhile do not reach it.
  auto write = [stems = std::move(stems), tempo = s.tempoMap] { return writeMidiFile(stems, tempo); };
  QFuture<std::vector<std::uint8_t>> writing = QtConcurrent::run(std::move(write));
  const std::vector<std::uint8_t> file = co_await writing;
  if (!running(self)) co_return;
  const QByteArray bytes(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
  const Dialogs::SaveOutcome outcome =
      co_await dialogs_.saveBytes(suggested, QStringLiteral("mid"), QStringLiteral("audio/midi"), bytes);
  if (!running(self)) co_return;
  exporting_ = false;
  // There are three outcomes: an error text means failure, a path means saved, and neither means
  // the user cancelled.
  if (!outcome.error.isEmpty())
    workspace_.showSaveConfirmation("MIDI export failed: " + outcome.error);
  else
    workspace_.showSaveConfirmation(outcome.path ? QStringLiteral("MIDI file saved successfully.")
                                                 : QStringLiteral("Save cancelled."));
}

}  // namespace tessaly
