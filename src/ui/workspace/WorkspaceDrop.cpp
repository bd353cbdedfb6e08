// Files dropped on the workstation window: a song starts the load flow, a
// project archive opens. Only one local, readable, regular file with a known
// extension is taken; anything else is refused at the drag.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <optional>

#include "app/api/DawApiService.h"
#include "app/project/ProjectService.h"
#include "ui/timeline/TimelineCanvasWidget.h"
#include "ui/workspace/TessalyDAW.h"

namespace tessaly {

namespace {

enum class DroppedKind { song, project };

struct DroppedFile {
  DroppedKind kind;
  QFileInfo file;
};

// Both the drag and the drop go through this test, so they accept the same files. Returns nullopt
// for anything but a single usable file.
std::optional<DroppedFile> droppedFile(const QMimeData* mime) {
  if (!mime || !mime->hasUrls() || mime->urls().size() != 1) return std::nullopt;
  const QUrl url = mime->urls().front();
  if (!url.isLocalFile()) return std::nullopt;
  const QFileInfo file(url.toLocalFile());
  if (!file.exists() || !file.isFile() || !file.isReadable()) return std::nullopt;
  static const QStringList songs = {"wav", "flac", "mp3", "ogg", "opus", "aif", "aiff"};
  // Only the part after the last dot counts, in lower case: "Take.1.WAV" gives "wav" and is taken
  // as a song.
  const QString suffix = file.suffix().toLower();
  if (suffix == QLatin1String("tsp")) return DroppedFile{DroppedKind::project, file};
  if (songs.contains(suffix)) return DroppedFile{DroppedKind::song, file};
  return std::nullopt;
}

}  // namespace

void TessalyDAW::dragEnterEvent(QDragEnterEvent* event) {
  // Not while the live trainer hides the workspace.
  if (!state_->base.isBusy() && !state_->base.livePedagogyMode && droppedFile(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TessalyDAW::dropEvent(QDropEvent* event) {
  // Tested again because the file may have vanished, or the workspace become busy, since the drag
  // entered.
  const std::optional<DroppedFile> dropped = droppedFile(event->mimeData());
  if (!dropped || state_->base.isBusy()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The name stays as dropped, while the path has symbolic links resolved.
  PickedFile picked{dropped->file.fileName(), dropped->file.canonicalFilePath(), {}};
  if (dropped->kind == DroppedKind::project)
    projects_->loadTessalyProject(std::move(picked));
  else
    api_->loadFileAndAnalyze(std::move(picked));
}

bool TessalyDAW::eventFilter(QObject* watched, QEvent* event) {
  // Only watches: the event goes on to the base class, so the timeline still handles its own
  // resize.
  if (watched == timeline_ && event->type() == QEvent::Resize) placeDropZone();
  return QWidget::eventFilter(watched, event);
}

void TessalyDAW::placeDropZone() {
  // A hidden zone is not placed, so it needs another call here once it is shown.
  if (dropZone_->isHidden()) return;
  // Works in the timeline's own coordinates. A 1000 by 500 timeline leaves an area of 880 by 420,
  // so the zone gets its full 460 by 160 and sits centred in that area; a smaller timeline shrinks
  // it to fit.
  const QRect area = timeline_->rect().adjusted(80, 40, -40, -40);
  const QSize size(std::min(area.width(), 460), std::min(area.height(), 160));
  dropZone_->setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
  dropZone_->raise();
}

}  // namespace tessaly
