/*
 * Turns a saved project archive or autosave into one FileSummary, then prints it as text, JSON or
 * a one-line verdict. runInspect hands each file to inspectFile, which picks a reader by file
 * name; both readers share stemSummaries, so stems are counted alike whatever the source. What a
 * source cannot supply stays an empty optional, and the printers tell the two kinds apart by those
 * optionals rather than by a type field. Errors travel back as Result values to runInspect, which
 * reports them and goes on with the next file.
 */
#include "cli/Inspect.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "app/project/AutosaveReading.h"
#include "app/project/ProjectArchive.h"
#include "core/persistence/ProjectNames.h"

namespace tessaly::cli {
namespace {

// A note the user changed after the analysis made it.
bool isEditedNote(const NoteRecord& note) {
  // A shift of 0 and a ratio or scale of exactly 1.0 mean untouched. Muting or deleting counts as
  // an edit too, and such notes stay in the stem's total.
  return note.semitoneShift() != 0 || note.centsShift() != 0 || note.timeRatio() != 1.0 ||
         note.vibratoScale() != 1.0 || note.driftScale() != 1.0 || note.isMuted() || note.isDeleted();
}

// A stem missing from either map keeps its zero counts, so callers may ask for any key.
StemSummary stemSummary(const std::string& key, const StemNotesMap& notes, const StemTracesMap& traces) {
  StemSummary stem{key};
  if (const NoteList* list = notes.find(key)) {
    stem.notes = list->size();
    for (const NoteRecord& note : *list) stem.editedNotes += isEditedNote(note) ? 1 : 0;
  }
  if (const ContourTrace* trace = traces.find(key)) stem.xrayPoints = trace->size();
  return stem;
}

// Generated stems are listed even without notes. With vocals and bass generated and notes for bass
// and piano, the result is vocals, bass, piano: the contains test keeps bass from appearing twice.
// A stem that has only a trace is left out.
std::vector<StemSummary> stemSummaries(const OrderedSet& generated, const StemNotesMap& notes,
                                       const StemTracesMap& traces) {
  std::vector<StemSummary> stems;
  for (const std::string& key : generated) stems.push_back(stemSummary(key, notes, traces));
  for (const std::string& key : notes.keys())
    if (!generated.contains(key)) stems.push_back(stemSummary(key, notes, traces));
  return stems;
}

std::uint64_t fileSize(const std::string& path) {
  return static_cast<std::uint64_t>(QFileInfo(QString::fromStdString(path)).size());
}

Result<FileSummary> inspectArchive(const QString& path, bool strict) {
  // Only the strict check looks at the name; otherwise whatever inspectFile sends here is tried as
  // an archive.
  if (strict && !isProjectArchiveName(QFileInfo(path).fileName().toStdString()))
    return Error{kNotAProjectArchiveMessage};
  // The loader unpacks into the documents folder; here a folder of our own
  // that goes with the inspection.
  QTemporaryDir unpackFolder;
  if (!unpackFolder.isValid())
    return Error{"cannot make a temporary folder: " + unpackFolder.errorString().toStdString()};
  auto loaded = readProjectArchive(path.toStdString(), {}, unpackFolder.path().toStdString());
  if (!loaded) return Error{kUnreadableProjectPrefix + loaded.error()};
  if (!loaded->document) return Error{kMissingProjectDocumentMessage};
  const ProjectDocument& d = *loaded->document;
  FileSummary summary{path, d.projectName, d.originalFileName, d.songDuration};
  // Left unset when the archive brings no original mix: the text then omits the size and the JSON
  // shows null.
  if (loaded->unpacked.originalMixBytes)
    summary.originalAudioBytes = loaded->unpacked.originalMixBytes->size();
  const StemTracesMap traces = d.allStemsContinuousXray.value_or(StemTracesMap{});
  summary.stems = stemSummaries(d.generatedStems, d.allStemsNotes, traces);
  // Sizes are read from the unpacked copies, so this has to happen while unpackFolder still
  // exists; its destructor deletes them on return. A stem without an unpacked file keeps
  // audioBytes empty.
  for (StemSummary& stem : summary.stems)
    if (const std::string* unpacked = loaded->unpacked.stemPaths.find(stem.key))
      stem.audioBytes = fileSize(*unpacked);
  summary.activeStem = d.activeStem;
  summary.markers = d.markers ? d.markers->size() : 0;
  summary.undoDepth = d.undoStack.size();
  summary.redoDepth = d.redoStack.size();
  return summary;
}

Result<FileSummary> inspectAutosave(const QString& path, bool strict) {
  auto reading = readAutosaveFile(path, QDateTime::currentDateTime());
  if (!reading) return Error{kAutosaveRestoreFailedPrefix + reading.error()};
  // Without strict, an expired autosave is still summarised, with its expired flag set.
  if (strict && reading->expired())
    return Error{"the autosave is " + std::to_string(reading->ageHours) +
                 " hours old: the workstation discards sessions older than " +
                 std::to_string(kAutosaveLifetimeHours) + " hours"};
  const RestoredSession& r = reading->session;
  FileSummary summary{path, r.projectName, r.originalFileName, r.songDuration};
  summary.stems = stemSummaries(r.generatedStems, r.allStemsNotes, r.allStemsContinuousXray);
  summary.activeStem = r.activeStem;
  summary.markers = r.markers ? r.markers->size() : 0;
  summary.autosave = AutosaveFacts{r.timestamp, reading->ageHours, reading->expired(), r.taskId, r.jobId};
  return summary;
}

std::string megabytes(std::uint64_t bytes) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / (1024.0 * 1024.0) << " MB";
  return out.str();
}

std::string stemLine(const StemSummary& stem) {
  std::ostringstream out;
  out << stem.key << ": " << stem.notes << " notes, " << stem.editedNotes << " edited";
  // Zero trace points are omitted, but audio is tested for presence, so an empty stem file still
  // prints as 0.0 MB.
  if (stem.xrayPoints > 0) out << ", X-Ray " << stem.xrayPoints << " points";
  if (stem.audioBytes) out << ", audio " << megabytes(*stem.audioBytes);
  return out.str();
}

}  // namespace

Result<FileSummary> inspectFile(const QString& path, bool strict) {
  // Folders are refused here as well as missing paths. After that the name alone picks the reader,
  // so SONG.JSON is read as an autosave whatever it contains.
  if (!QFileInfo(path).isFile()) return Error{"no such file"};
  return path.endsWith(".json", Qt::CaseInsensitive) ? inspectAutosave(path, strict)
                                                     : inspectArchive(path, strict);
}

std::string summaryText(const FileSummary& s) {
  std::ostringstream out;
  out << s.file.toStdString() << ": " << (s.autosave ? "autosave" : "project archive") << "\n";
  out << "  name:      " << s.projectName << "\n";
  out << "  audio:     " << s.originalFile;
  if (s.originalAudioBytes) out << " (" << megabytes(*s.originalAudioBytes) << " in the archive)";
  out << "\n  duration:  " << std::fixed << std::setprecision(2) << s.songDuration << " s\n";
  if (s.autosave) {
    out << "  written:   " << s.autosave->timestamp << " (" << s.autosave->ageHours << " h ago"
        << (s.autosave->expired ? ", expired: the workstation would discard it" : "") << ")\n";
    out << "  task:      " << s.autosave->taskId;
    if (s.autosave->jobId) out << ", job " << *s.autosave->jobId;
    out << "\n";
  }
  out << "  stems:     " << s.stems.size() << (s.activeStem.empty() ? "" : " (editing " + s.activeStem + ")")
      << "\n";
  for (const StemSummary& stem : s.stems) out << "    " << stemLine(stem) << "\n";
  out << "  markers:   " << s.markers << "\n";
  // Tests presence, not the count: an archive with an empty history prints "0 undo, 0 redo".
  if (s.undoDepth)
    out << "  history:   " << *s.undoDepth << " undo, " << s.redoDepth.value_or(0) << " redo\n";
  else
    out << "  history:   not kept in autosaves\n";
  return out.str();
}

// Values that are not available are written as null, so their keys are present for both kinds;
// only the "autosave" object is left out, for archives.
Json summaryJson(const FileSummary& s) {
  Json stems = Json::array();
  for (const StemSummary& stem : s.stems) {
    Json entry = {{"key", stem.key},
                  {"notes", stem.notes},
                  {"edited_notes", stem.editedNotes},
                  {"xray_points", stem.xrayPoints}};
    entry["audio_bytes"] = stem.audioBytes ? Json(*stem.audioBytes) : Json();
    stems.push_back(std::move(entry));
  }
  Json out = {{"file", s.file.toStdString()},
              {"kind", s.autosave ? "autosave" : "project_archive"},
              {"project_name", s.projectName},
              {"original_file", s.originalFile},
              {"song_duration", s.songDuration}};
  out["original_audio_bytes"] = s.originalAudioBytes ? Json(*s.originalAudioBytes) : Json();
  out["active_stem"] = s.activeStem;
  out["stems"] = std::move(stems);
  out["markers"] = s.markers;
  out["history"] = s.undoDepth ? Json{{"undo", *s.undoDepth}, {"redo", s.redoDepth.value_or(0)}} : Json();
  if (s.autosave) {
    Json facts = {{"timestamp", s.autosave->timestamp},
                  {"age_hours", s.autosave->ageHours},
                  {"expired", s.autosave->expired},
                  {"task_id", s.autosave->taskId}};
    facts["job_id"] = s.autosave->jobId ? Json(*s.autosave->jobId) : Json();
    out["autosave"] = std::move(facts);
  }
  return out;
}

int runInspect(const CliOptions& options) {
  int status = kExitSuccess;
  Json all = Json::array();
  for (const QString& file : options.files) {
    const auto summary = inspectFile(file, options.check);
    if (!summary) {
      std::fprintf(stderr, "%s: %s\n", file.toLocal8Bit().constData(), summary.error().c_str());
      status = kExitSomeFailed;
      continue;
    }
    // JSON takes precedence over the check verdict, and its entries are held back so that stdout
    // gets a single document at the end. The check option has already made inspectFile stricter by
    // then.
    if (options.json)
      all.push_back(summaryJson(*summary));
    else if (options.check)
      std::printf("%s: OK, the workstation would load it\n", file.toLocal8Bit().constData());
    else
      std::printf("%s", summaryText(*summary).c_str());
  }
  if (options.json) {
    // A lone input that was read prints as a bare object. Several inputs print as an array even if
    // just one could be read, and a lone input that failed prints an empty array.
    const Json& printed = options.files.size() == 1 && all.size() == 1 ? all[0] : all;
    std::printf("%s\n", printed.dump(2).c_str());
  }
  return status;
}

}  // namespace tessaly::cli
