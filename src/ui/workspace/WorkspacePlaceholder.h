#pragma once
// Stands in for the workspace screen until it is built: owns the workspace
// state (so its life cycle runs), shows the timeline with its ruler and
// overview strip, says who is signed in and offers sign-out.

#include <QWidget>
#include <memory>

#include "app/workspace/TessalyDAWState.h"

namespace tessaly {

class BackendService;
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

 private:
  std::unique_ptr<TessalyDAWState> state_;  // lives as long as the screen
  TimelineCanvasWidget* timeline_ = nullptr;
  TimelineRulerWidget* ruler_ = nullptr;
  MacroMinimapWidget* minimap_ = nullptr;
};

}  // namespace tessaly
