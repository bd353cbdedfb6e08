/*
 * Builds a column of tool buttons that act on the workspace, which is held by reference and so
 * must outlive the sidebar. Loop and trim edits go through the workspace's update(), while undo,
 * redo, adding a marker and jumping call it directly. The two marker menus are refilled from the
 * state whenever one of them is about to open. Nothing here listens for state changes, so the
 * owner has to call refresh() after one to bring the buttons back in line; the constructor calls
 * it once.
 */
#include "ui/workspace/WorkspaceSidebar.h"
#include "ui/shell/UiText.h"

#include <QFrame>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/workspace/TessalyDAWState.h"
#include "core/workspace/EditHistory.h"
#include "core/workspace/ScreenRules.h"
#include "core/workspace/WorkspaceOperations.h"
#include "ui/mixer/MixerColors.h"

namespace tessaly {

namespace {

// The button starts without a parent; adding it to the sidebar's layout gives it one, which then
// deletes it.
QToolButton* sideButton(const QString& glyph, const QString& tip) {
  auto* b = new QToolButton;
  b->setText(glyph);
  b->setToolTip(tip);
  b->setAutoRaise(true);
  b->setFixedSize(34, 30);
  return b;
}

}  // namespace

WorkspaceSidebar::WorkspaceSidebar(TessalyDAWState& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  // The lambdas below capture this local name by reference, which binds them to the workspace
  // itself, so they stay valid after the constructor returns.
  TessalyDAWState& ws = workspace_;
  const auto add = [&](const QString& glyph, const QString& tip, auto action) {
    auto* b = sideButton(glyph, tip);
    // A nullptr action drops the connect at compile time, for buttons that open a menu or react to
    // another signal.
    if constexpr (!std::is_same_v<decltype(action), std::nullptr_t>)
      connect(b, &QToolButton::clicked, this, action);
    layout->addWidget(b, 0, Qt::AlignHCenter);
    return b;
  };
  // Adding a marker reacts on touch-down, so the playhead is caught where it is.
  auto* addMarker = add(QStringLiteral("\u2691+"), QStringLiteral("Add Marker"), nullptr);
  connect(addMarker, &QToolButton::pressed, this, [&ws] { ws.addMarkerAtCurrentPlayhead(); });
  goTo_ = add(QStringLiteral("\u2691\u2192"), QStringLiteral("Go to Marker"), nullptr);
  loopRegion_ = add(QStringLiteral("[\u21BB]"), QStringLiteral("Set Loop Region"), nullptr);
  // setMenu() does not take ownership, so the button is made the menu's parent here.
  markerMenu_ = new QMenu(goTo_);
  loopMenu_ = new QMenu(loopRegion_);
  goTo_->setMenu(markerMenu_);
  loopRegion_->setMenu(loopMenu_);
  goTo_->setPopupMode(QToolButton::InstantPopup);
  loopRegion_->setPopupMode(QToolButton::InstantPopup);
  // Either menu opening rebuilds both, just before it is shown.
  connect(markerMenu_, &QMenu::aboutToShow, this, &WorkspaceSidebar::rebuildMenus);
  connect(loopMenu_, &QMenu::aboutToShow, this, &WorkspaceSidebar::rebuildMenus);
  loop_ = add(QStringLiteral("\u21BB"), QStringLiteral("Toggle Loop Playback"),
              [&ws] { ws.update([&] { toggleLoop(ws.base); }); });
  add(QStringLiteral("\u21E4"), QStringLiteral("Set Mix Start (Trim Left)"),
      [&ws] { ws.update([&] { trimLeftAtPlayhead(ws.base); }); });
  add(QStringLiteral("\u21E5"), QStringLiteral("Set Mix End (Trim Right)"),
      [&ws] { ws.update([&] { trimRightAtPlayhead(ws.base); }); });
  add(QStringLiteral("\u2715"), QStringLiteral("Clear Trims"),
      [&ws] { ws.update([&] { clearTrims(ws.base); }); });
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  layout->addWidget(line);
  undo_ = add(QStringLiteral("\u21B6"), QStringLiteral("Undo"), [&ws] { ws._undo(); });
  redo_ = add(QStringLiteral("\u21B7"), QStringLiteral("Redo"), [&ws] { ws._redo(); });
  layout->addStretch();
  refresh();
}

void WorkspaceSidebar::setNarrow(bool narrow) {
  setFixedWidth(narrow ? 50 : 100);
}

void WorkspaceSidebar::rebuildMenus() {
  const std::vector<TimelineMarker> markers = workspace_.base.markers;
  // Clearing deletes the actions the menu owns and their connections with them, so old entries
  // cannot pile up.
  markerMenu_->clear();
  for (const TimelineMarker& m : markers) {
    const QString text = QString::fromStdString(m.label + "  " + markerTimeLabel(m.time));
    // Copied for the lambda, since m is gone by the time the entry is chosen.
    const double time = m.time;
    connect(markerMenu_->addAction(uiText(text)), &QAction::triggered, this,
            [this, time] { workspace_.jumpToTimelinePosition(time); });
  }
  loopMenu_->clear();
  for (const LoopChoice& choice : loopChoices(markers)) {
    const double start = choice.start;
    const double end = choice.end;
    connect(loopMenu_->addAction(uiText(QString::fromStdString(choice.label))), &QAction::triggered, this,
            [this, start, end] { workspace_.setLoopFromMarkers(start, end); });
  }
}

void WorkspaceSidebar::refresh() {
  const TessalyDAWStateBase& s = workspace_.base;
  // One marker is enough to jump to, but a loop needs two: with a single marker only the first
  // button shows.
  goTo_->setVisible(!s.markers.empty());
  loopRegion_->setVisible(s.markers.size() >= 2);
  loop_->setStyleSheet(s.loopEnabled ? QStringLiteral("color: %1;").arg(mixer_colors::tealAccent.name())
                                     : QString());
  undo_->setEnabled(!s.isBusy() && !s.undoStack.empty());
  redo_->setEnabled(!s.isBusy() && !s.redoStack.empty());
}

}  // namespace tessaly
