#pragma once
// Project archives (.tsp) and the stems archive as flows of the workspace:
// save, save as, load, export the cached stems as one ZIP. Holds no session
// data: it reads and writes the workspace's fields. Every flow is a
// coroutine on the UI thread that runs packing and unpacking on a worker
// thread with copies of what it needs, checks after each wait that the
// workspace (and this service) still exist, and releases its busy flags on
// every path.

#include <QObject>
#include <QPointer>
#include <QString>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/project/ProjectArchive.h"
#include "app/workspace/Dialogs.h"
#include "core/util/Result.h"

namespace tessaly {

class Dialogs;
class TessalyDAWState;
struct PickedFile;

class ProjectService : public QObject {
  Q_OBJECT
 public:
  ProjectService(TessalyDAWState& workspace, Dialogs& dialogs, QObject* parent = nullptr);
  ~ProjectService() override;

  // Asks for a destination (suggesting the project's or the loaded file's
  // name) and saves there; the archive becomes the project's file.
  QCoro::Task<> saveTessalyProjectAs();
  // Overwrites the project's archive, or runs save-as when it has none.
  QCoro::Task<> saveTessalyProject();
  // Asks for an archive and replaces the session with it. A loaded project
  // has no server session: `taskId` and `jobId` are left empty.
  // `dropped`: a file dropped on the window, opened without asking.
  QCoro::Task<> loadTessalyProject(std::optional<PickedFile> dropped = std::nullopt);
  // Packs every cached stem file into one ZIP and offers it for saving.
  QCoro::Task<> exportStemsAsZip();
  // Writes the notes of every stem as one MIDI file (pitch bends from the
  // X-Ray contours, tempo from the session's tempo map) and offers it for
  // saving.
  QCoro::Task<> exportMidi();

  // Writes the session as an archive at `path`, under the project name the
  // file gives it, replacing a file there only when the new archive is
  // complete, and answers the generated stems it could not include (no audio
  // on disk or in memory). Fails (as an error value) when a file cannot be
  // read or written, or while another save runs.
  QCoro::Task<Result<std::vector<std::string>>> packageProjectToPath(QString path);

  // Bounds on what a loaded archive may unpack to (tests lower them).
  void setUnpackLimits(const UnpackLimits& limits) { limits_ = limits; }

  using LoadedArchive = LoadedProjectArchive;

 private:
  // Whether the service and its workspace survived a wait.
  static bool running(const QPointer<ProjectService>& self) { return self && self->alive_; }
  void emptySessionForLoad();
  void releaseLoadBusy();
  void endLoad(const QString& message);
  QCoro::Task<Result<LoadedArchive>> unpack(PickedFile picked);
  void takeInUnpackedAudio(LoadedArchive& loaded);
  QCoro::Task<> loadOriginalMixVoice();
  QCoro::Task<> loadStemVoices();
  void rebuildChannels();

  TessalyDAWState& workspace_;
  Dialogs& dialogs_;
  QPointer<TessalyDAWState> alive_;
  UnpackLimits limits_;
  bool saving_ = false;
  bool loading_ = false;
  bool exporting_ = false;
};

}  // namespace tessaly
