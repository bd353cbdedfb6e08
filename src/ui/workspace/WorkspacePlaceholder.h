#pragma once
// Stands in for the workspace screen until it is built: owns the workspace
// state (so its life cycle runs) and its server flows, shows the timeline
// with its ruler and overview strip, a small tool row (load, import, play,
// undo, redo, X-Ray, the track to edit), the status line and the message
// bar, says who is signed in and offers sign-out.

#include <QList>
#include <QWidget>
#include <memory>

class QAbstractButton;
class QComboBox;
class QLabel;
class QProgressBar;

#include "app/workspace/TessalyDAWState.h"

namespace tessaly {

class BackendService;
class DawApiService;
class MessageBar;
class WidgetDialogs;
class TimelineCanvasWidget;
class TimelineRulerWidget;
class MacroMinimapWidget;

class WorkspacePlaceholder : public QWidget {
  Q_OBJECT
 public:
  WorkspacePlaceholder(BackendService& backend, WorkspaceServices services, QWidget* parent = nullptr);
  ~WorkspacePlaceholder() override;

  TessalyDAWState& state() { return *state_; }
  TimelineCanvasWidget& timeline() { return *timeline_; }
  DawApiService& api() { return *api_; }

 private:
  QWidget* makeToolRow();
  void refreshControls();
  void _showSaveConfirmation(const QString& text, bool isPreview);

  std::unique_ptr<TessalyDAWState> state_;  // lives as long as the screen
  std::unique_ptr<WidgetDialogs> dialogs_;
  std::unique_ptr<DawApiService> api_;
  MessageBar* messages_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QComboBox* stems_ = nullptr;
  QList<QAbstractButton*> busyGated_;
  TimelineCanvasWidget* timeline_ = nullptr;
  TimelineRulerWidget* ruler_ = nullptr;
  MacroMinimapWidget* minimap_ = nullptr;
};

}  // namespace tessaly
