#pragma once
// The sidebar beside the timeline: add and go to markers, set the loop from
// two markers, toggle the loop, set and clear the trims, undo and redo.
// UI thread only.

#include <QWidget>

class QMenu;
class QToolButton;

namespace tessaly {

class TessalyDAWState;

class WorkspaceSidebar : public QWidget {
  Q_OBJECT
 public:
  explicit WorkspaceSidebar(TessalyDAWState& workspace, QWidget* parent = nullptr);

  void refresh();
  void setNarrow(bool narrow);

  QToolButton* goToMarkerButton() const { return goTo_; }
  QToolButton* loopRegionButton() const { return loopRegion_; }
  QToolButton* loopButton() const { return loop_; }
  QToolButton* undoButton() const { return undo_; }
  QToolButton* redoButton() const { return redo_; }
  // The menus as they are offered now (rebuilt when they open).
  QMenu* goToMarkerMenu() const { return markerMenu_; }
  QMenu* loopRegionMenu() const { return loopMenu_; }
  void rebuildMenus();

 private:
  TessalyDAWState& workspace_;
  QToolButton* goTo_;
  QToolButton* loopRegion_;
  QToolButton* loop_;
  QToolButton* undo_;
  QToolButton* redo_;
  QMenu* markerMenu_;
  QMenu* loopMenu_;
};

}  // namespace tessaly
