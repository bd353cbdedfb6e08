// Saving project archives and exporting the stems archive.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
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

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Everything a save needs, copied on the UI thread (notes, traces and audio
// held in memory are shared, not copied) so the worker never reads the session.
struct SaveJob {
  std::string destination;
  std::string documentsFolder;
  ProjectDocument document;
  std::string originalMixLocalPath;
  SharedBytes originalMixBytes;
  OrderedMap<std::string> cachedStemPaths;
  OrderedMap<SharedBytes> stemAudioBytes;
};

bool fileExists(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

Result<bool> writeBytesFile(const std::string& path, const Bytes& bytes) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return Error{"cannot write " + path + ": " + file.errorString().toStdString()};
  const auto size = static_cast<qint64>(bytes.size());
  if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size)
    return Error{"cannot write " + path + ": " + file.errorString().toStdString()};
  return true;
}

// Removes the temporary copies of in-memory audio however the save ends.
struct TemporaryFiles {
  std::vector<std::string> paths;
  ~TemporaryFiles() {
    std::error_code error;
    for (const std::string& path : paths) fs::remove(path, error);
  }
  Result<std::string> write(const std::string& folder, const std::string& name, const Bytes& bytes) {
    const std::string path = folder + "/" + name;
    paths.push_back(path);
    if (auto written = writeBytesFile(path, bytes); !written) return Error{written.error()};
    return path;
  }
};

// The audio entries in archive order: the original mix, the cached stem
// files, then the stems held only in memory (through temporary files).
Result<bool> collectAudio(const SaveJob& job, TemporaryFiles& temporary, std::vector<ArchiveFile>& files) {
  if (fileExists(job.originalMixLocalPath)) {
    files.push_back({kOriginalAudioEntry, job.originalMixLocalPath});
  } else if (job.originalMixBytes) {
    auto path = temporary.write(job.documentsFolder, "temp_orig.dat", *job.originalMixBytes);
    if (!path) return Error{path.error()};
    files.push_back({kOriginalAudioEntry, *path});
  }
  for (const auto& [key, path] : job.cachedStemPaths)
    if (fileExists(path)) files.push_back({key + "." + fileExtension(path, "ogg"), path});
  for (const auto& [key, bytes] : job.stemAudioBytes) {
    if (job.cachedStemPaths.contains(key) || !bytes) continue;
    const std::string name = key + ".ogg";
    if (auto unsafe = unsafeEntryNameReason(name))
      return Error{"the stem key cannot name a file: " + *unsafe};
    auto path = temporary.write(job.documentsFolder, "temp_" + name, *bytes);
    if (!path) return Error{path.error()};
    files.push_back({name, *path});
  }
  return true;
}

Result<bool> runSave(const SaveJob& job) {
  TemporaryFiles temporary;
  std::vector<ArchiveFile> files;
  std::error_code error;
  fs::create_directories(job.documentsFolder, error);
  if (auto collected = collectAudio(job, temporary, files); !collected) return collected;
  const std::string text = encodeProjectDocument(job.document);
  return writeProjectArchive(job.destination, text, files);
}

}  // namespace

ProjectService::ProjectService(TessalyDAWState& workspace, Dialogs& dialogs, QObject* parent)
    : QObject(parent), workspace_(workspace), dialogs_(dialogs), alive_(&workspace) {}

ProjectService::~ProjectService() = default;

QCoro::Task<Result<bool>> ProjectService::packageProjectToPath(QString path) {
  if (saving_) co_return Error{"another save is still running"};
  QPointer<ProjectService> self(this);
  const TessalyDAWStateBase& s = workspace_.base;
  SaveJob job{path.toStdString(),     workspace_.documentsFolder().toStdString(),
              takeProjectDocument(s), s.originalMixLocalPath,
              s.originalMixBytes,     s.cachedStemPaths,
              s.stemAudioBytes};
  saving_ = true;
  const auto save = [job = std::move(job)]() { return runSave(job); };
  QFuture<Result<bool>> saving = QtConcurrent::run(save);
  Result<bool> saved = co_await saving;
  // The service may be gone; the flag belongs to it.
  if (self) saving_ = false;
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
  if (!running(self) || !chosen) co_return;
  const QString path = QString::fromStdString(normalizeProjectPath(chosen->toStdString()));
  const Result<bool> saved = co_await packageProjectToPath(path);
  if (!running(self)) co_return;
  if (!saved) {
    workspace_.showSaveConfirmation("Save failed: " + QString::fromStdString(saved.error()));
    co_return;
  }
  TessalyDAWStateBase& state = workspace_.base;
  workspace_.update([&] {
    state.projectFilePath = path.toStdString();
    state.projectName = projectNameFromPath(path.toStdString());
    state.dirtyStems.clear();
  });
  workspace_.showSaveConfirmation(QStringLiteral("Project saved successfully."));
}

QCoro::Task<> ProjectService::saveTessalyProject() {
  QPointer<ProjectService> self(this);
  TessalyDAWStateBase& s = workspace_.base;
  if (!s.projectFilePath || s.projectFilePath->rfind("content://", 0) == 0) {
    co_await saveTessalyProjectAs();
    co_return;
  }
  const QString path = QString::fromStdString(*s.projectFilePath);
  const Result<bool> saved = co_await packageProjectToPath(path);
  if (!running(self)) co_return;
  if (!saved) {
    workspace_.showSaveConfirmation("Overwrite failed: " + QString::fromStdString(saved.error()));
    co_return;
  }
  workspace_.update([&] { s.dirtyStems.clear(); });
  workspace_.showSaveConfirmation(QStringLiteral("Project file successfully overwritten on disk."));
}

QCoro::Task<> ProjectService::exportStemsAsZip() {
  QPointer<ProjectService> self(this);
  TessalyDAWStateBase& s = workspace_.base;
  if (s.cachedStemPaths.empty()) {
    workspace_.showSaveConfirmation(QStringLiteral("No extracted audio stems available to export."));
    co_return;
  }
  if (exporting_) co_return;
  exporting_ = true;
  const BusyFlag busy(
      workspace_, &TessalyDAWStateBase::isExporting,
      [](TessalyDAWStateBase& s) { s.exportStatus = "Packing unmixed multi-track stems archive..."; },
      [](TessalyDAWStateBase& s) { s.exportStatus.clear(); });
  std::vector<ArchiveFile> files;
  for (const auto& [key, path] : s.cachedStemPaths)
    files.push_back({stemsArchiveEntryName(s.projectName, key, path), path});
  const QString suggested = QString::fromStdString(s.projectName + "_stems");
  const auto build = [files = std::move(files)]() { return buildStemsArchive(files); };
  QFuture<Result<Bytes>> building = QtConcurrent::run(build);
  const Result<Bytes> archive = co_await building;
  if (!running(self)) co_return;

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
  if (failure.isEmpty())
    workspace_.showSaveConfirmation(
        QStringLiteral("All tracks exported successfully as unmixed multi-track stems."));
  else
    workspace_.showSaveConfirmation("Stem tree generation failed: " + failure);
  exporting_ = false;
}

}  // namespace tessaly
