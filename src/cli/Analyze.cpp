/*
 * Runs audio files through the workstation's own load-and-analyse flow and turns the resulting
 * notes into files, one coroutine per input. Each job builds its own dialogs, workspace and API
 * service, waits for processing to end, picks the stems to write and, if asked, traces their
 * pitch. Notes, stem audio and traces are read from the workspace's shared state `s`, which the
 * flow fills. Outputs are staged in the job's slot and committed as the last step, so an error on
 * the way returns before the commit.
 */
#include "cli/Analyze.h"

#include <QFileInfo>
#include <cstdio>

#include "app/api/DawApiService.h"
#include "cli/CliDialogs.h"
#include "cli/CliSession.h"
#include "cli/JobRunner.h"
#include "cli/NoteTables.h"
#include "core/export/MidiExport.h"
#include "core/mixing/MixingRules.h"

namespace tessaly::cli {
namespace {

bool isDrumKey(const std::string& key) {
  return key == "drums" || isDrumMember(key);
}

// Makes a deep copy, so the result stays valid once the vector, a temporary in the MIDI case, is
// gone.
QByteArray toByteArray(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The stems whose outputs are written: the uploaded stem, the ones asked
// for, or every stem the server made. A stem asked for that the server did
// not make is an error.
Result<std::vector<std::string>> stemsToWrite(const CliOptions& options, const TessalyDAWStateBase& s) {
  std::vector<std::string> made;
  for (const std::string& key : s.allStemsNotes.keys()) made.push_back(key);
  // A single uploaded stem takes precedence over a --stems list and is returned without being
  // compared with `made`.
  if (!options.stem.isEmpty()) return std::vector<std::string>{options.stem.toStdString()};
  if (options.stems.isEmpty()) return made;
  std::vector<std::string> chosen;
  for (const QString& wanted : options.stems) {
    const std::string key = wanted.toStdString();
    // If the server made bass and vocals and "piano" was asked for, the job ends with an error
    // listing those two, before anything is staged.
    if (std::find(made.begin(), made.end(), key) == made.end()) {
      std::string list;
      for (const std::string& m : made) list += (list.empty() ? "" : ", ") + m;
      return Error{"the server made no \"" + key + "\" stem (it made: " + list + ")"};
    }
    chosen.push_back(key);
  }
  return chosen;
}

// The melodic stems of `stems` that have notes: the ones X-Ray can track.
std::vector<std::string> xrayStems(const std::vector<std::string>& stems, const TessalyDAWStateBase& s) {
  std::vector<std::string> out;
  for (const std::string& key : stems) {
    const NoteList* notes = s.allStemsNotes.find(key);
    if (notes && !notes->empty() && !isDrumKey(key) && key != "instrumental") out.push_back(key);
  }
  return out;
}

// Looks for the cached file first and for bytes in memory second; a stem with neither is an error.
// The key is checked before it goes into a name: base "song" and key "vocals" give
// "song.vocals.ogg".
Result<bool> stageStemAudio(StagedOutputs& outputs, const QString& base, const std::string& key,
                            const TessalyDAWStateBase& s) {
  const auto component = stemFileComponent(key);
  if (!component) return Error{"the server named a stem \"" + key + "\", which cannot be a file name"};
  if (const std::string* path = s.cachedStemPaths.find(key)) {
    const QString source = QString::fromStdString(*path);
    const QString extension =
        QFileInfo(source).suffix().isEmpty() ? QStringLiteral("ogg") : QFileInfo(source).suffix();
    auto staged = outputs.stageCopy(base + "." + *component + "." + extension, source);
    if (!staged) return Error{staged.error()};
    return true;
  }
  // An entry may be there and still hold a null pointer, so both are tested before the double
  // dereference.
  if (const SharedBytes* bytes = s.stemAudioBytes.find(key); bytes && *bytes) {
    auto staged = outputs.stage(base + "." + *component + ".ogg", toByteArray(**bytes));
    if (!staged) return Error{staged.error()};
    return true;
  }
  return Error{"no audio arrived for the stem \"" + key + "\""};
}

Result<bool> stageAnalysisOutputs(const CliOptions& options, JobSlot& slot, const TessalyDAWStateBase& s,
                                  const std::vector<std::string>& stems,
                                  const std::vector<std::string>& traced) {
  StagedOutputs& outputs = slot.outputs;
  // Only the last extension is dropped: "take.1.wav" gives the base "take.1" and so "take.1.mid".
  const QString base = QFileInfo(slot.file).completeBaseName();
  const std::string source = QFileInfo(slot.file).fileName().toStdString();
  // The JSON and CSV writers take the list of keys, but the MIDI side takes a whole map. Passing
  // it allStemsNotes would put unselected stems into the .mid.
  StemNotesMap chosen;
  for (const std::string& key : stems)
    if (const NoteList* notes = s.allStemsNotes.find(key)) chosen.set(key, *notes);
  std::vector<std::pair<QString, QByteArray>> texts = {
      {base + ".notes.json", notesJson(source, s.songDuration, s.allStemsNotes, stems)},
      {base + ".notes.csv", notesCsv(s.allStemsNotes, stems)},
      {base + ".mid", toByteArray(writeMidiFile(midiStemsOf(chosen), s.tempoMap))}};
  for (const std::string& key : traced) {
    const auto component = stemFileComponent(key);
    if (!component) return Error{"the server named a stem \"" + key + "\", which cannot be a file name"};
    // A traced stem with no entry here still gets its .pitch.csv, made from an empty trace.
    const ContourTrace* trace = s.allStemsContinuousXray.find(key);
    texts.push_back({base + "." + *component + ".pitch.csv", pitchTraceCsv(trace ? *trace : ContourTrace{})});
  }
  for (const auto& [name, bytes] : texts)
    if (auto staged = outputs.stage(name, bytes); !staged) return Error{staged.error()};
  if (options.keepStems)
    for (const std::string& key : stems)
      if (auto staged = stageStemAudio(outputs, base, key, s); !staged) return staged;
  return true;
}

QCoro::Task<Result<QStringList>> analyzeFile(const CliOptions& options, CliSession& session, JobSlot& slot) {
  CliDialogs dialogs(slot.outputs, options.stem, options.stems);
  std::unique_ptr<TessalyDAWState> workspace = session.makeWorkspace(slot.documents.path());
  DawApiService api(*workspace, dialogs);
  // Must be connected before the load starts, or the message that explains a failure would be
  // missed.
  const MessageRecorder messages(*workspace);
  TessalyDAWStateBase& s = workspace->base;
  QObject::connect(workspace.get(), &TessalyDAWState::changed, workspace.get(),
                   [&] { slot.report(s.progress, QString::fromStdString(s.statusMessage)); });

  const QFileInfo info(slot.file);
  std::optional<PickedFile> picked = PickedFile{info.fileName(), info.absoluteFilePath(), {}};
  if (!info.isFile() || !info.isReadable()) co_return Error{"cannot read the file"};
  co_await api.loadFileAndAnalyze(std::move(picked));
  // Processing is judged by the state's flag, not by the return of the call above; the notes are
  // read only after it clears.
  co_await waitUntil([&] { return !s.isProcessing; });
  // Every way the analysis can fail ends with a message; success fills the notes.
  if (s.allStemsNotes.empty())
    co_return Error{messages.lastOr(QStringLiteral("the analysis ended without notes")).toStdString()};

  const auto stems = stemsToWrite(options, s);
  if (!stems) co_return Error{stems.error()};
  std::vector<std::string> traced;
  if (options.xray) {
    for (const std::string& key : xrayStems(*stems, s)) {
      const QString stemKey = QString::fromStdString(key);
      // Stems are traced one after another, and a single failure fails the whole file. With
      // "--stems vocals,drums --xray", only vocals can reach this call.
      if (!co_await api._ensureXrayGenerated(stemKey))
        co_return Error{messages.lastOr("X-Ray failed for " + stemKey).toStdString()};
      traced.push_back(key);
    }
  }
  if (auto staged = stageAnalysisOutputs(options, slot, s, *stems, traced); !staged)
    co_return Error{staged.error()};
  auto written = slot.outputs.commit();
  if (!written) co_return Error{written.error()};
  co_return *written;
}

}  // namespace

// `true` asks for a session with a server. The lambda is no coroutine itself: it hands on
// analyzeFile's task, which keeps a reference to `options`, so `options` must outlive the run.
int runAnalyze(const CliOptions& options) {
  return runSessionJobs(options, true, [&options](CliSession& session, JobSlot& slot) {
    return analyzeFile(options, session, slot);
  });
}

}  // namespace tessaly::cli
