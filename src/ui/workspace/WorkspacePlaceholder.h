#pragma once
// Stands in for the workspace screen until it is built: owns the workspace
// state (so its life cycle runs), says who is signed in and offers sign-out.

#include <QWidget>
#include <memory>

#include "app/workspace/TessalyDAWState.h"

namespace tessaly {

class BackendService;

class WorkspacePlaceholder : public QWidget {
  Q_OBJECT
 public:
  WorkspacePlaceholder(BackendService& backend, WorkspaceServices services, QWidget* parent = nullptr);

  TessalyDAWState& state() { return *state_; }

 private:
  std::unique_ptr<TessalyDAWState> state_;  // lives as long as the screen
};

}  // namespace tessaly
