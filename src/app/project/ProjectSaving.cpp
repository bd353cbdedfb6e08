// Saving project archives and exporting the stems archive.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "app/project/ProjectService.h"
#include "app/workspace/BusyFlag.h"
#include "app/workspace/Dialogs.h"
#include "app/workspace/TessalyDAWState.h"
#include "core/persistence/ProjectDocument.h"
#include "core/persistence/ProjectNames.h"
#include "core/render/RenderRequest.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Everything a save needs, copied on the UI thread (notes, traces and audio
// held in memory are shared, not copied) so the worker never reads the session.
struct SaveJob {
  std::string destination;
  // Temporary copies of in-memory audio are written here; runSave creates the folder if needed.
  std::string documentsFolder;
  ProjectDocument document;
  // The file is preferred; originalMixBytes is used only when no regular file exists at this path.
  std::string originalMixLocalPath;
  SharedBytes originalMixBytes;
  // A key may appear both here and in stemAudioBytes. The cached file wins as long as it exists.
  OrderedMap<std::string> cachedStemPaths;
  OrderedMap<SharedBytes> stemAudioBytes;
  // Used only to report stems without audio; a stem listed here and found nowhere does not fail
  // the save.
  std::vector<std::string> generatedStems;
};

// The generated stems that have neither their own audio nor a rendered
// version among the keys included.
std::vector<std::string> stemsLeftOut(const std::vector<std::string>& stems,
                                      const std::vector<std::string>& includedKeys) {
  // With stems "vocals" and "bass" and only "vocals" included, the answer is "bass". If the
  // rendered key of "bass" had been included, the answer would be empty.
  const auto included = [&](const std::string& key) {
    return std::find(includedKeys.begin(), includedKeys.end(), key) != includedKeys.end();
  };
  std::vector<std::string> leftOut;
  for (const std::string& stem : stems)
    if (!included(stem) && !included(renderedStemKey(stem))) leftOut.push_back(stem);
  return leftOut;
}

// " Left out (no audio available): drums, bass." or nothing.
QString leftOutNotice(const std::vector<std::string>& leftOut) {
  if (leftOut.empty()) return {};
  QStringList names;
  for (const std::string& stem : leftOut) names << QString::fromStdString(stem);
  // The leading space is needed because callers append this straight after a finished sentence.
  return " Left out (no audio available): " + names.join(", ") + ".";
}

// False for an empty path, a folder or a path that cannot be examined. The error_code overload
// keeps the check from throwing on the worker thread.
bool fileExists(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

Result<bool> writeBytesFile(const std::string& path, const Bytes& bytes) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return Error{"cannot write " + path + ": " + file.errorString().toStdString()};
  const auto size = static_cast<qint64>(bytes.size());
  // A write that takes fewer bytes than asked for counts as a failure, so a truncated copy is not
  // packed as a stem.
  if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size)
    return Error{"cannot write " + path + ": " + file.errorString().toStdString()};
  return true;
}

// Removes the temporary copies of in-memory audio however the save ends.
struct TemporaryFiles {
  std::vector<std::string> paths;
  // libzip reads the added files only when the archive is closed, so this object must live until
  // writeProjectArchive has returned. Errors while removing are ignored and do not change the
  // outcome of the save.
  ~TemporaryFiles() {
    std::error_code error;
    for (const std::string& path : paths) fs::remove(path, error);
  }
  Result<std::string> write(const std::string& folder, const std::string& name, const Bytes& bytes) {
    const std::string path = folder + "/" + name;
    // Recorded before writing, so that a partly written file is removed too.
    paths.push_back(path);
    if (auto written = writeBytesFile(path, bytes); !written) return Error{written.error()};
    return path;
  }
};

// The audio entries in archive order: the original mix, the cached stem
// files, then the stems held only in memory (through temporary files; also
// those whose cached file has gone). Records the stem keys included.
Result<bool> collectAudio(const SaveJob& job, TemporaryFiles& temporary, std::vector<ArchiveFile>& files,
                          std::vector<std::string>& includedKeys) {
  // With neither a file nor bytes the archive simply has no original mix entry; that is not an
  // error.
  if (fileExists(job.originalMixLocalPath)) {
    files.push_back({kOriginalAudioEntry, job.originalMixLocalPath});
  } else if (job.originalMixBytes) {
    // The temporary names are fixed. They can be reused because packageProjectToPath refuses a
    // second save while one is running.
    auto path = temporary.write(job.documentsFolder, "temp_orig.dat", *job.originalMixBytes);
    if (!path) return Error{path.error()};
    files.push_back({kOriginalAudioEntry, *path});
  }
  for (const auto& [key, path] : job.cachedStemPaths)
    if (fileExists(path)) {
      // The entry is named after the stem key, not after the cached file: a file "a1.wav" cached
      // under "bass" is stored as "bass.wav".
      files.push_back({key + "." + fileExtension(path, "ogg"), path});
      includedKeys.push_back(key);
    }
  for (const auto& [key, bytes] : job.stemAudioBytes) {
    const std::string* cached = job.cachedStemPaths.find(key);
    // Skips keys the loop above has already added, which would otherwise be listed twice, and keys
    // whose buffer is null.
    if ((cached && fileExists(*cached)) || !bytes) continue;
    const std::string name = key + ".ogg";
    // The key becomes part of a path in the documents folder, so it is checked before the
    // temporary is written; the check in addFile would come only after that.
    if (auto unsafe = unsafeEntryNameReason(name))
      return Error{"the stem key cannot name a file: " + *unsafe};
    auto path = temporary.write(job.documentsFolder, "temp_" + name, *bytes);
    if (!path) return Error{path.error()};
    files.push_back({name, *path});
    includedKeys.push_back(key);
  }
  return true;
}

// Runs on the worker thread and reads nothing but the job. Leaving stems out is still a success:
// their names are the result, while an error means that no new archive was put in place.
Result<std::vector<std::string>> runSave(const SaveJob& job) {
  // Declared first so that it is destroyed last, after the archive has been written from its
  // files.
  TemporaryFiles temporary;
  std::vector<ArchiveFile> files;
  std::vector<std::string> includedKeys;
  std::error_code error;
  // The error is not examined here. If the folder is missing, writing a temporary reports it, and
  // a save that needs no temporaries does not depend on the folder.
  fs::create_directories(job.documentsFolder, error);
  if (auto collected = collectAudio(job, temporary, files, includedKeys); !collected)
    return Error{collected.error()};
  // libzip reads this text in place when the archive is closed, without a copy of its own, so it
  // has to stay alive and unchanged through the call below.
  const std::string text = encodeProjectDocument(job.document);
  if (auto written = writeProjectArchive(job.destination, text, files); !written)
    return Error{written.error()};
  return stemsLeftOut(job.generatedStems, includedKeys);
}

}  // namespace

// alive_ watches the same object as workspace_. The QPointer turns null when the workspace is
// destroyed, which the plain reference cannot show.
ProjectService::ProjectService(TessalyDAWState& workspace, Dialogs& dialogs, QObject* parent)
    : QObject(parent), workspace_(workspace), dialogs_(dialogs), alive_(&workspace) {}

ProjectService::~ProjectService() = default;

QCoro::Task<Result<std::vector<std::string>>> ProjectService::packageProjectToPath(QString path) {
  // A second save fails at once instead of queuing behind the first.
  if (saving_) co_return Error{"another save is still running"};
  QPointer<ProjectService> self(this);
  const TessalyDAWStateBase& s = workspace_.base;
  // The job is filled without a wait in between, so all its fields describe the session at one
  // moment.
  SaveJob job{path.toStdString(),     workspace_.documentsFolder().toStdString(),
              takeProjectDocument(s), s.originalMixLocalPath,
              s.originalMixBytes,     s.cachedStemPaths,
              s.stemAudioBytes,       s.generatedStems.items()};
  // The archive carries the name the project takes by being saved there, so
  // that it opens again under that name.
  job.document.projectName = projectNameFromPath(job.destination);
  saving_ = true;
  // The closure owns the job, so the worker does not depend on this coroutine or the service
  // staying alive.
  const auto save = [job = std::move(job)]() { return runSave(job); };
  QFuture<Result<std::vector<std::string>>> saving = QtConcurrent::run(save);
  Result<std::vector<std::string>> saved = co_await saving;
  // The service may be gone; the flag belongs to it.
  if (self) saving_ = false;
  // Session fields are left alone here: recording the new path and clearing dirtyStems is up to
  // the callers, after their own check that the workspace still exists.
  co_return saved;
}

QCoro::Task<> ProjectService::saveTessalyProjectAs() {
  QPointer<ProjectService> self(this);
  const TessalyDAWStateBase& s = workspace_.base;
  const QString suggested =
      QString::fromStdString(suggestedProjectName(s.projectName, s.originalFileName)) + kProjectExtension;
  co_await QCoro::sleepFor(std::chrono::milliseconds(50));
  if (!running(self)) co_return;
  const QString title = QStringLiteral("Save Tessaly Project");
  const std::optional<QString> chosen = co_await dialogs_.chooseSavePath(title, suggested);
  // A cancelled dialog ends the flow without a message and without changing the session.
  if (!running(self) || !chosen) co_return;
  // The normalized path is the one written to and the one recorded below, so the next plain save
  // overwrites the same file.
  const QString path = QString::fromStdString(normalizeProjectPath(chosen->toStdString()));
  const Result<std::vector<std::string>> saved = co_await packageProjectToPath(path);
  if (!running(self)) co_return;
  if (!saved) {
    workspace_.showSaveConfirmation("Save failed: " + QString::fromStdString(saved.error()));
    co_return;
  }
  TessalyDAWStateBase& state = workspace_.base;
  // Reached only after a successful save; a failed one leaves the project's path, name and dirty
  // stems as they were.
  workspace_.update([&] {
    state.projectFilePath = path.toStdString();
    state.projectName = projectNameFromPath(path.toStdString());
    state.dirtyStems.clear();
  });
  workspace_.showSaveConfirmation(QStringLiteral("Project saved successfully.") + leftOutNotice(*saved));
}

QCoro::Task<> ProjectService::saveTessalyProject() {
  QPointer<ProjectService> self(this);
  TessalyDAWStateBase& s = workspace_.base;
  if (!s.projectFilePath || s.projectFilePath->rfind("content://", 0) == 0) {
    co_await saveTessalyProjectAs();
    co_return;
  }
  const QString path = QString::fromStdString(*s.projectFilePath);
  const Result<std::vector<std::string>> saved = co_await packageProjectToPath(path);
  if (!running(self)) co_return;
  if (!saved) {
    workspace_.showSaveConfirmation("Overwrite failed: " + QString::fromStdString(saved.error()));
    co_return;
  }
  workspace_.update([&] { s.dirtyStems.clear(); });
  workspace_.showSaveConfirmation(QStringLiteral("Project file successfully overwritten on disk.") +
                                  leftOutNotice(*saved));
}

QCoro::Task<> ProjectService::exportStemsAsZip() {
  QPointer<ProjectService> self(this);
  TessalyDAWStateBase& s = workspace_.base;
  // Only stems with a cached file are exported. One held just in memory is not packed, and is
  // named in the closing message if it is a generated stem without a packed rendered version.
  if (s.cachedStemPaths.empty()) {
    workspace_.showSaveConfirmation(QStringLiteral("No extracted audio stems available to export."));
    co_return;
  }
  if (exporting_) co_return;
  // No wait lies between the test and this line, so two calls on the UI thread cannot both get
  // past it.
  exporting_ = true;
  const BusyFlag busy(
      workspace_, &TessalyDAWStateBase::isExporting,
      [](TessalyDAWStateBase& s) { s.exportStatus = "Packing unmixed multi-track stems archive..."; },
      [](TessalyDAWStateBase& s) { s.exportStatus.clear(); });
  std::vector<ArchiveFile> files;
  std::vector<std::string> includedKeys;
  for (const auto& [key, path] : s.cachedStemPaths) {
    // Files are not checked for existence here. Unlike a project save, which passes over a missing
    // cached file, the export fails as a whole when one cannot be read.
    files.push_back({stemsArchiveEntryName(s.projectName, key, path), path});
    includedKeys.push_back(key);
  }
  const std::vector<std::string> leftOut = stemsLeftOut(s.generatedStems.items(), includedKeys);
  // Given without an extension, which saveBytes receives separately: a project "demo" suggests
  // "demo_stems".
  const QString suggested = QString::fromStdString(s.projectName + "_stems");
  const auto build = [files = std::move(files)]() { return buildStemsArchive(files); };
  QFuture<Result<Bytes>> building = QtConcurrent::run(build);
  // The finished ZIP is held entirely in memory, because the dialog is handed bytes and not a
  // path.
  const Result<Bytes> archive = co_await building;
  if (!running(self)) co_return;

  // Collects an error from either packing or saving; left empty, it selects one of the two success
  // messages below.
  QString failure;
  if (archive) {
    const QByteArray bytes(reinterpret_cast<const char*>(archive->data()),
                           static_cast<qsizetype>(archive->size()));
    const QString extension = QStringLiteral("zip");
    const QString mime = QStringLiteral("application/zip");
    const Dialogs::SaveOutcome outcome = co_await dialogs_.saveBytes(suggested, extension, mime, bytes);
    if (!running(self)) co_return;
    failure = outcome.error;
  } else {
    failure = QString::fromStdString(archive.error());
  }
  if (failure.isEmpty() && leftOut.empty())
    workspace_.showSaveConfirmation(
        QStringLiteral("All tracks exported successfully as unmixed multi-track stems."));
  else if (failure.isEmpty())
    workspace_.showSaveConfirmation(QStringLiteral("Stems exported as unmixed multi-track stems.") +
                                    leftOutNotice(leftOut));
  else
    workspace_.showSaveConfirmation("Stem tree generation failed: " + failure);
  // The early returns above skip this reset; they are taken only when the service or its workspace
  // is gone.
  exporting_ = false;
}

}  // namespace tessaly
